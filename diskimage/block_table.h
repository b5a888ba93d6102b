// The table by which a sparse image finds its blocks. VHD, VDI and VMDK all keep one 32-bit entry for each
// block of the disk, and differ only in how an entry becomes an offset.
#pragma once

#include "diskimage/image_file.h"
#include "frame/blocks.h"

#include <bit>
#include <functional>
#include <optional>
#include <vector>

/// Fills a buffer with the bytes of a disk, from an offset on.
using DiskReader = std::function<HRESULT(uint64_t offset, MutableByteView buffer)>;

/// The reader of what lies below an image without a parent.
HRESULT ReadZeros(uint64_t offset, MutableByteView buffer);

struct BlockLayout {
    uint64_t diskSize = 0;
    uint64_t blockSize = 0;
    uint64_t entryCount = 0; ///< At least enough for the disk.
    uint64_t tableOffset = 0;
    std::endian byteOrder = std::endian::little;

    /// A block's data lies at `dataOffset + entry * entryUnit`, unless its entry is one of these two.
    uint32_t absentEntry = 0;
    std::optional<uint32_t> zerosEntry;
    uint64_t dataOffset = 0;
    uint64_t entryUnit = 0;

    ByteRange Table() const { return {tableOffset, entryCount * sizeof(uint32_t)}; }
    uint64_t OffsetOf(uint32_t entry) const { return dataOffset + entry * entryUnit; }
};

/// Where some bytes of a disk are.
struct Place {
    /// What is `Absent` is read from the parent image.
    enum Kind { Absent, Zeros, Stored };

    Kind kind = Absent;
    uint64_t offset = 0; ///< In the file, if they are `Stored`.
    uint64_t size = 0;
};

/// Keeps a window of the entries in memory, and reads any other from the file when it is needed.
class BlockTable {
public:
    /// The file outlives it.
    BlockTable(ByteSpace& file, const BlockLayout& layout) : file_(&file), layout_(layout) {}

    const BlockLayout& Layout() const { return layout_; }
    /// No other operation may be used on a table that does not.
    bool FitsInFile() const;

    /// Loads the entries of every block that a range of the disk touches.
    HRESULT LoadWindow(ByteRange range);
    HRESULT Locate(uint64_t block, Place& place) const;
    /// Locates as much of the front of a range inside the disk as one transfer can serve.
    HRESULT FindRun(ByteRange range, Place& run) const;
    /// Reads the disk. What lies beyond its end reads as zeros.
    HRESULT Read(uint64_t offset, MutableByteView buffer, const DiskReader& parent) const;

    /// Sets the entries of consecutive blocks of the window: in the file and then, if that worked, in memory.
    HRESULT Store(uint64_t firstBlock, std::span<const uint32_t> entries);
    /// Repeats what `Store` wrote in a second table.
    HRESULT StoreCopy(uint64_t tableOffset, uint64_t firstBlock, size_t count);

    /// These two go through the whole table in the file.
    HRESULT ForEachStoredEntry(const std::function<void(uint32_t entry)>& visit) const;
    /// Where the last stored block ends; 0 when there is none.
    HRESULT GetEndOfBlocks(uint64_t& end) const;

private:
    uint32_t Ordered(uint32_t entry) const;
    Place PlaceOf(uint32_t entry) const;
    HRESULT ReadEntries(uint64_t firstBlock, std::span<uint32_t> entries) const;
    std::span<uint32_t> SectorsAround(uint64_t firstBlock, size_t count);

    ByteSpace* file_;
    BlockLayout layout_;
    uint64_t windowFirst_ = 0;
    std::vector<uint32_t> window_; ///< In the file's byte order; it begins with a sector of the table.
};

/// Fills with zeros the part of a request that lies beyond the end of a disk, and answers the rest.
MutableByteView ClipToDisk(uint64_t offset, MutableByteView buffer, uint64_t diskSize);
