// The table by which a sparse image finds its blocks. VHD, VDI and VMDK all keep one 32-bit entry for each
// block of the disk, and differ only in how an entry becomes an offset.
#pragma once

#include "diskimage/image_file.h"
#include "frame/blocks.h"

#include <bit>
#include <functional>
#include <optional>
#include <unordered_map>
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
    /// Bytes in front of each block's data that belong to the block.
    uint64_t blockHead = 0;
    /// Where not 0, no window is kept: entries are read a page at a time, as they are needed, and this many
    /// pages are kept, the one used longest ago given up first. For a table too large to hold.
    size_t cachedPages = 0;
    /// What a read of a stored block answers where the block reaches past the end of the file; else that
    /// part reads as zeros.
    std::optional<HRESULT> pastEndStatus;

    ByteRange Table() const { return {tableOffset, entryCount * sizeof(uint32_t)}; }
    uint64_t OffsetOf(uint32_t entry) const { return dataOffset + entry * entryUnit; }
};

/// What a pass over a whole table finds.
struct BlockSurvey {
    /// Every stored block lies in the room that it is given, off the metadata and off every other block. If
    /// not, a write to one block could change another, or what the file's other records say.
    bool apart = true;
    std::optional<uint32_t> highestEntry; ///< Of the stored blocks.
    uint64_t storedBlocks = 0;
};

/// Where some bytes of a disk are.
struct Place {
    /// What is `Absent` is read from the parent image.
    enum Kind { Absent, Zeros, Stored };

    Kind kind = Absent;
    uint64_t offset = 0; ///< In the file, if they are `Stored`.
    uint64_t size = 0;
};

/// Keeps a window of the entries in memory, or a cache of their pages, and reads any other from the file when
/// it is needed.
class BlockTable {
public:
    /// The file outlives it.
    BlockTable(ByteSpace& file, const BlockLayout& layout) : file_(&file), layout_(layout) {}

    const BlockLayout& Layout() const { return layout_; }
    /// No other operation may be used on a table that does not.
    bool FitsInFile() const;

    /// Loads the entries of every block that a range of the disk touches, unless the table keeps pages.
    HRESULT LoadWindow(ByteRange range);
    /// For a table that keeps pages: how many, from now on. Those kept so far are given up.
    void KeepPages(size_t pages);
    HRESULT Locate(uint64_t block, Place& place) const;
    /// Locates as much of the front of a range inside the disk as one transfer can serve.
    HRESULT FindRun(ByteRange range, Place& run) const;
    /// Reads the disk. What lies beyond its end reads as zeros.
    HRESULT Read(uint64_t offset, MutableByteView buffer, const DiskReader& parent) const;

    /// Sets the entries of consecutive blocks of the window, or of the table where it keeps pages: in the
    /// file and then, if that worked, in memory.
    HRESULT Store(uint64_t firstBlock, std::span<const uint32_t> entries);
    /// Repeats what `Store` wrote in a second table.
    HRESULT StoreCopy(uint64_t tableOffset, uint64_t firstBlock, size_t count);

    /// These two go through the whole table in the file.
    HRESULT ForEachStoredEntry(const std::function<void(uint64_t block, uint32_t entry)>& visit) const;
    /// It needs a bit for each block that the room could hold, or at most an entry for each stored block.
    HRESULT SurveyBlocks(ByteRange room, std::span<const ByteRange> metadata, BlockSurvey& survey) const;

private:
    /// Entries of consecutive blocks, the first of which begins a sector of the table.
    struct Page {
        uint64_t firstBlock = 0;
        uint64_t lastUse = 0; ///< 0 for none.
        NPlatform::DirectVector<uint32_t> entries;
    };

    HRESULT PageOf(uint64_t block, Page*& page) const;
    HRESULT StoreIn(Page& held, uint64_t firstBlock, std::span<const uint32_t> entries);
    uint32_t Ordered(uint32_t entry) const;
    Place PlaceOf(uint32_t entry) const;
    uint64_t LastBlock() const;
    ByteRange StorageOf(uint64_t block, uint32_t entry, uint64_t lastBlock) const;
    HRESULT SurveyBySorting(ByteRange room, std::span<const ByteRange> metadata, BlockSurvey& survey) const;
    HRESULT ReadEntries(uint64_t firstBlock, std::span<uint32_t> entries) const;
    static std::span<uint32_t> SectorsAround(Page& held, uint64_t firstBlock, size_t count);

    ByteSpace* file_;
    BlockLayout layout_;
    /// In the file's byte order, as are the pages; its sectors are written as they are.
    Page window_;
    mutable std::vector<Page> pages_;
    mutable std::unordered_map<uint64_t, size_t> pageSlots_; ///< By the number of the page.
    mutable size_t lastPage_ = 0;
    mutable uint64_t uses_ = 0;
};

/// Fills with zeros the part of a request that lies beyond the end of a disk, and answers the rest.
MutableByteView ClipToDisk(uint64_t offset, MutableByteView buffer, uint64_t diskSize);
