// The header and the two tables of an ISZ image, which together say where each chunk is stored.
#pragma once

#include "cdimage/source.h"
#include "frame/endian.h"

namespace NISO {

struct IszHeader {
    /// The password kinds that have a key. The chunks of any lower kind are read as they are stored.
    enum : int8_t { kAes128 = 2, kAes192 = 3, kAes256 = 4 };

    std::array<char, 4> signature;
    uint8_t headerSize;
    int8_t version;
    Le32 serialNumber;
    Le16 sectorSize;
    Le32 totalSectors;
    int8_t passwordKind;
    Le64 segmentSize; ///< 0 when the image is not split.
    Le32 chunkCount;
    Le32 chunkSize;
    uint8_t pointerLength;
    int8_t segmentNumber;
    Le32 chunkTableOffset;   ///< 0 when all the chunks are stored as they are.
    Le32 segmentTableOffset; ///< 0 when there is none.
    Le32 dataOffset;

    bool IsEncrypted() const { return passwordKind >= kAes128; }
    uint64_t ImageSize() const { return uint64_t{totalSectors} * sectorSize; }
};
static_assert(sizeof(IszHeader) == 47);

enum class IszChunkType : uint8_t { Zeros, Stored, Zlib, Bzip2 };

struct IszChunkRecord {
    uint64_t offset; ///< As if the image were one file.
    uint32_t storedLength;
    IszChunkType type;
};

/// One file of a split image.
struct IszSegment {
    uint32_t firstChunk;
    uint32_t chunkCount;
    uint64_t firstChunkOffset;
    uint32_t carriedBytes; ///< Of its last chunk; they lie in the next file, just before that one's first.
};

class IszTables {
public:
    /// Checks the header, and allocates no more than the file's size justifies.
    HRESULT Load(ByteSource& file);

    const IszHeader& Header() const { return header_; }
    /// Empty when the image is one file.
    const std::vector<IszSegment>& Segments() const { return segments_; }
    /// Nothing for a chunk that the image lacks.
    std::optional<IszChunkRecord> Chunk(uint64_t index) const;
    /// The bytes of the image that a chunk stands for: the last may be short.
    uint32_t DecodedSize(uint64_t index) const;

private:
    HRESULT LoadChunkTable(ByteSource& file);
    HRESULT LoadSegmentTable(ByteSource& file);
    HRESULT ComputeSegments();

    IszHeader header_{};
    std::vector<IszChunkRecord> chunks_; ///< Empty when there is no table.
    std::vector<IszSegment> segments_;
};

} // namespace NISO
