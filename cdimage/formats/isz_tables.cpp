/*
 * Turns the header and tables of an ISZ file into two lists: where each chunk lies in the unsplit
 * image, and which chunks each file holds. Load checks the header first, since the later steps
 * divide by its chunk size and trust its limits. With a chunk table, the segments come from the
 * segment table; without one, both lists follow from the sizes in the header, and Chunk computes
 * its records on demand.
 */
#include "cdimage/formats/isz_tables.h"

#include "cdimage/formats/signature.h"
#include "frame/blocks.h"

namespace NISO {
namespace {

constexpr int8_t kNewestVersion = 1;
/// The names of the segments have two digits.
constexpr size_t kMostSegments = 100;
/// A chunk is held in memory. A pointer cannot describe one that is stored in 4 MiB or more, so real ones are
/// well below this.
constexpr uint32_t kLargestChunk = 32 * MiB;

/// The first bytes of an entry of the chunk table: a length of 22 bits, and the type above it.
struct ChunkPointer {
    static constexpr int kHighLengthBits = 6;

    Le16 low;
    uint8_t high;

    // The bytes 34 12 45 give low = 0x1234 and high = 0x45: the low six bits of high make the
    // length 0x51234, and the top two make type 1, Stored.
    uint32_t Length() const { return low | (high & ((1u << kHighLengthBits) - 1)) << 16; }
    IszChunkType Type() const { return static_cast<IszChunkType>(high >> kHighLengthBits); }
};

struct SegmentEntry {
    Le64 size;
    Le32 chunkCount; ///< 0 ends the table.
    Le32 firstChunk;
    Le32 firstChunkOffset;
    Le32 carriedBytes;
};
static_assert(sizeof(SegmentEntry) == 24);

void IszUnmask(MutableByteView table)
{
    // The mask repeats from the first byte of a table, so a table has to be unmasked whole and
    // exactly once: a second pass would put the mask back.
    for (size_t index = 0; index < table.size(); ++index)
        table[index] ^= static_cast<uint8_t>(~kIszSignature[index % kIszSignature.size()]);
}

HRESULT ReadTable(ByteSource& file, uint64_t offset, uint64_t size, Bytes& table)
{
    // Checked before the resize, so that a damaged size cannot ask for more memory than the file
    // has bytes.
    if (!FitsWithin(offset, size, file.Size()))
        return E_FAIL;
    table.resize(size);
    RETURN_IF_FAILED(file.ReadExactAt(offset, table));
    IszUnmask(table);
    return S_OK;
}

bool IsUsable(const IszHeader& header)
{
    return FieldText(header.signature) == kIszSignature && header.version <= kNewestVersion &&
           header.sectorSize != 0 && header.chunkSize != 0 && header.chunkSize % header.sectorSize == 0 &&
           header.chunkSize <= kLargestChunk;
}

} // namespace

HRESULT IszTables::Load(ByteSource& file)
{
    RETURN_IF_FAILED(file.ReadExactAt(0, MutableBytesOf(header_)));
    if (!IsUsable(header_))
        return E_FAIL;
    if (header_.chunkTableOffset != 0) {
        RETURN_IF_FAILED(LoadChunkTable(file));
        return header_.segmentTableOffset != 0 ? LoadSegmentTable(file) : S_OK;
    }
    // The image is split only if the header and all the sectors do not fit in one file of the
    // segment size.
    const bool isSplit =
        header_.segmentSize != 0 && header_.segmentSize < header_.ImageSize() + header_.headerSize;
    return isSplit ? ComputeSegments() : S_OK;
}

HRESULT IszTables::LoadChunkTable(ByteSource& file)
{
    if (header_.pointerLength < sizeof(ChunkPointer))
        return E_FAIL;
    Bytes table;
    RETURN_IF_FAILED(ReadTable(file, header_.chunkTableOffset,
                               uint64_t{header_.chunkCount} * header_.pointerLength, table));
    chunks_.reserve(header_.chunkCount);
    uint64_t offset = header_.dataOffset;
    // The table is exactly chunkCount entries long, so chunks_ ends up with that many records, and
    // Chunk can index it after checking against chunkCount alone. An entry may be longer than
    // ChunkPointer; the extra bytes are skipped.
    for (ByteReader entries(table); const auto entry = entries.Take(header_.pointerLength);) {
        const ChunkPointer pointer = *RecordAt<ChunkPointer>(*entry);
        chunks_.push_back({offset, pointer.Length(), pointer.Type()});
        // Chunks of zeros take no room in the file. From a data offset of 1000, a packed chunk of
        // 300 bytes, a chunk of zeros and another packed one get the offsets 1000, 1300 and 1300.
        if (pointer.Type() != IszChunkType::Zeros)
            offset += pointer.Length();
    }
    return S_OK;
}

HRESULT IszTables::LoadSegmentTable(ByteSource& file)
{
    if (header_.segmentTableOffset > header_.dataOffset)
        return E_FAIL;
    Bytes table;
    RETURN_IF_FAILED(
        ReadTable(file, header_.segmentTableOffset, header_.dataOffset - header_.segmentTableOffset, table));
    ByteReader entries(table);
    while (const auto entry = entries.Take<SegmentEntry>()) {
        if (entry->chunkCount == 0)
            break;
        if (segments_.size() == kMostSegments)
            return E_FAIL;
        segments_.push_back(
            {entry->firstChunk, entry->chunkCount, entry->firstChunkOffset, entry->carriedBytes});
    }
    // A last file that holds nothing but the end of a chunk has no entry.
    if (!segments_.empty() && segments_.size() < kMostSegments) {
        const uint64_t carried = segments_.back().carriedBytes;
        // With no chunks of its own this segment is not picked by the search for a chunk; it is
        // reached only as the next one. ReadFromSegments takes the carried bytes off its offset
        // and so lands right after the header.
        segments_.push_back({header_.chunkCount, 0, header_.headerSize + carried, 0});
    }
    return S_OK;
}

/// Each file is filled to the segment size. The last may hold nothing but the end of a chunk.
HRESULT IszTables::ComputeSegments()
{
    uint64_t remaining = header_.ImageSize();
    uint32_t chunk = 0;
    uint32_t carried = 0;
    while (remaining != 0 || carried != 0) {
        // With a header of 64 bytes, files of 1000, chunks of 300 and an image of 2000, the first
        // file holds 936 bytes: chunks 0 to 3, with 264 carried. The second starts its chunks at
        // 328 and holds 672 bytes: chunks 4 to 6, with 128 carried. The third holds only those
        // 128.
        const uint64_t start = uint64_t{header_.headerSize} + carried;
        // The limit also ends the loop when the files have no room for data. A start beyond the
        // segment size would mean a chunk spread over three files, which one carried count cannot
        // describe.
        if (segments_.size() == kMostSegments || start > header_.segmentSize)
            return E_FAIL;
        const uint64_t bytesHere = std::min(remaining, header_.segmentSize - start);
        const auto count = static_cast<uint32_t>(DivideRoundingUp(bytesHere, header_.chunkSize));
        const uint64_t covered = std::min(remaining, RoundUp(bytesHere, header_.chunkSize));
        carried = static_cast<uint32_t>(covered - bytesHere);
        segments_.push_back({chunk, count, start, carried});
        remaining -= covered;
        chunk += count;
    }
    return S_OK;
}

std::optional<IszChunkRecord> IszTables::Chunk(uint64_t index) const
{
    if (index >= header_.chunkCount)
        return std::nullopt;
    if (!chunks_.empty())
        return chunks_[index];
    return IszChunkRecord{header_.dataOffset + index * header_.chunkSize, DecodedSize(index),
                          IszChunkType::Stored};
}

uint32_t IszTables::DecodedSize(uint64_t index) const
{
    // For an image of 2000 bytes in chunks of 300, chunk 6 starts at 1800 and gives 200. The clamp
    // makes any later index give 0 where the subtraction would wrap.
    const uint64_t start = std::min(index * header_.chunkSize, header_.ImageSize());
    return static_cast<uint32_t>(std::min<uint64_t>(header_.chunkSize, header_.ImageSize() - start));
}

} // namespace NISO
