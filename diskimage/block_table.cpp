/*
 * Turns offsets on a disk into places in an image file, through a table with one 32-bit entry per
 * block that marks it as stored, zeros or absent. With `cachedPages` at 0, entries come from a
 * window that `LoadWindow` fetched, otherwise from pages read on demand. `Read` asks `FindRun` for
 * a piece of one kind and serves it from the file, as zeros or from the parent. Stores reach the
 * file before the copy in memory, so the surveys, which scan the file itself, see them too. Held
 * entries keep the file's byte order.
 */
#include "diskimage/block_table.h"

#include "frame/bytes.h"
#include "frame/endian.h"
#include "tarvolo/records.h"

namespace {

constexpr uint64_t kEntrySize = sizeof(uint32_t);
constexpr uint64_t kEntriesPerSector = kDiskSectorSize / kEntrySize;
constexpr uint64_t kEntriesPerScan = MiB / kEntrySize;
/// A page of the system's memory, and of most file systems.
constexpr uint64_t kEntriesPerPage = 4 * KiB / kEntrySize;

} // namespace

HRESULT ReadZeros(uint64_t, MutableByteView buffer)
{
    FillWithZeros(buffer);
    return S_OK;
}

MutableByteView ClipToDisk(uint64_t offset, MutableByteView buffer, uint64_t diskSize)
{
    // On a disk of 1000 bytes, a request for 200 at offset 900 keeps 100 and has the other 100
    // zeroed. The comparison comes first, because the subtraction would wrap for an offset beyond
    // the disk.
    const size_t inside = offset < diskSize ? std::min<uint64_t>(buffer.size(), diskSize - offset) : 0;
    FillWithZeros(buffer.subspan(inside));
    return buffer.first(inside);
}

bool BlockTable::FitsInFile() const
{
    return FitsWithin(layout_.tableOffset, layout_.Table().size, file_->Size());
}

HRESULT BlockTable::LoadWindow(ByteRange range)
{
    if (layout_.cachedPages != 0)
        return S_OK;
    const uint64_t endBlock = DivideRoundingUp(range.End(), layout_.blockSize);
    // The window covers whole sectors of the table, since `StoreIn` writes whole sectors. With
    // blocks of 2 MiB and 128 entries to a sector, 64 MiB from 1 GiB on need blocks 512 to 543,
    // and 512 to 639 are loaded.
    const uint64_t end = std::min(RoundUp(endBlock, kEntriesPerSector), layout_.entryCount);
    // Bounded by `end`, so that a range beyond the table gives an empty window and the count below
    // cannot wrap.
    const uint64_t first = std::min(RoundDown(range.offset / layout_.blockSize, kEntriesPerSector), end);

    // Read into a local first: a failure keeps the former window.
    NPlatform::DirectVector<uint32_t> window(end - first);
    RETURN_IF_FAILED(ReadEntries(first, window));
    window_ = {.firstBlock = first, .entries = std::move(window)};
    return S_OK;
}

void BlockTable::KeepPages(size_t pages)
{
    if (layout_.cachedPages == 0)
        return;
    // Never 0, which would switch the table over to the window. Dropping the pages loses nothing,
    // since stores have already reached the file.
    layout_.cachedPages = std::max<size_t>(pages, 1);
    pages_.clear();
    pageSlots_.clear();
}

HRESULT BlockTable::Locate(uint64_t block, Place& place) const
{
    uint32_t entry = 0;
    if (block >= window_.firstBlock && block - window_.firstBlock < window_.entries.size()) {
        entry = window_.entries[block - window_.firstBlock];
    } else if (layout_.cachedPages != 0 && block < layout_.entryCount) {
        Page* page = nullptr;
        RETURN_IF_FAILED(PageOf(block, page));
        entry = page->entries[block - page->firstBlock];
    } else {
        // An entry held nowhere is read from the file by itself and not kept.
        RETURN_IF_FAILED(ReadEntries(block, {&entry, 1}));
    }
    place = PlaceOf(Ordered(entry));
    return S_OK;
}

/// Of a block inside the table. A page that cannot be read leaves none in its slot, which is then the first
/// to be used again.
HRESULT BlockTable::PageOf(uint64_t block, Page*& page) const
{
    const uint64_t number = block / kEntriesPerPage;
    // Neighbouring blocks usually share a page, so the page used last is tried before the map.
    // `KeepPages` may have emptied `pages_` since, and a `lastUse` of 0 marks a slot whose read
    // failed.
    if (lastPage_ >= pages_.size() || pages_[lastPage_].lastUse == 0 ||
        pages_[lastPage_].firstBlock != number * kEntriesPerPage) {
        if (const auto found = pageSlots_.find(number); found != pageSlots_.end()) {
            lastPage_ = found->second;
        } else {
            if (pages_.size() < layout_.cachedPages) {
                lastPage_ = pages_.size();
                pages_.emplace_back();
            } else {
                lastPage_ = std::ranges::min_element(pages_, {}, &Page::lastUse) - pages_.begin();
                // A slot whose read failed was never entered in the map. Its page may by now be
                // held in another slot, whose entry must stay.
                if (pages_[lastPage_].lastUse != 0)
                    pageSlots_.erase(pages_[lastPage_].firstBlock / kEntriesPerPage);
            }
            Page& chosen = pages_[lastPage_];
            chosen.lastUse = 0;
            chosen.firstBlock = number * kEntriesPerPage;
            // A table of 2500 entries ends with a page of 452, from entry 2048 on.
            chosen.entries.resize(std::min(kEntriesPerPage, layout_.entryCount - chosen.firstBlock));
            RETURN_IF_FAILED(ReadEntries(chosen.firstBlock, chosen.entries));
            pageSlots_[number] = lastPage_;
        }
    }
    // The pointer is good until the next call, which may give this slot to another page.
    page = &pages_[lastPage_];
    page->lastUse = ++uses_;
    return S_OK;
}

HRESULT BlockTable::FindRun(ByteRange range, Place& run) const
{
    uint64_t block = range.offset / layout_.blockSize;
    const uint64_t within = range.offset % layout_.blockSize;
    RETURN_IF_FAILED(Locate(block, run));
    run.offset += within;
    run.size -= within;
    // Joins the following blocks while the kind stays the same and stored data continues without a
    // gap in the file. With blocks of 2 MiB, 4 MiB from 3 MiB on take 1 MiB of block 1, then
    // blocks 2 and 3; that makes 5 MiB, cut to 4 below.
    for (Place next; run.size < range.size; run.size += next.size) {
        RETURN_IF_FAILED(Locate(++block, next));
        if (next.kind != run.kind || (next.kind == Place::Stored && next.offset != run.offset + run.size))
            break;
    }
    run.size = std::min(run.size, range.size);
    return S_OK;
}

HRESULT BlockTable::Read(uint64_t offset, MutableByteView buffer, const DiskReader& parent) const
{
    for (buffer = ClipToDisk(offset, buffer, layout_.diskSize); !buffer.empty();) {
        Place run;
        // A run holds at least one byte and at most what is left, so the loop moves on and `first`
        // stays in range.
        RETURN_IF_FAILED(FindRun({offset, buffer.size()}, run));
        const MutableByteView piece = buffer.first(run.size);
        switch (run.kind) {
        case Place::Absent: RETURN_IF_FAILED(parent(offset, piece)); break;
        case Place::Zeros: FillWithZeros(piece); break;
        case Place::Stored:
            if (layout_.pastEndStatus && !FitsWithin(run.offset, run.size, file_->Size()))
                return *layout_.pastEndStatus;
            RETURN_IF_FAILED(file_->ReadAt(run.offset, piece));
            break;
        }
        offset += run.size;
        buffer = buffer.subspan(run.size);
    }
    return S_OK;
}

HRESULT BlockTable::Store(uint64_t firstBlock, std::span<const uint32_t> entries)
{
    if (layout_.cachedPages == 0) {
        // A store does not move the window: entries that are not wholly inside it fail before
        // anything is written.
        if (firstBlock < window_.firstBlock ||
            !FitsWithin(firstBlock - window_.firstBlock, entries.size(), window_.entries.size()))
            return E_FAIL;
        return StoreIn(window_, firstBlock, entries);
    }

    if (!FitsWithin(firstBlock, entries.size(), layout_.entryCount))
        return E_FAIL;
    while (!entries.empty()) {
        Page* page = nullptr;
        RETURN_IF_FAILED(PageOf(firstBlock, page));
        // Each turn stops at the end of a page: 100 entries from block 1000 on go as 24 and 76. A
        // failure on the second page leaves the first one stored.
        const size_t count = std::min(entries.size(), page->firstBlock + page->entries.size() - firstBlock);
        RETURN_IF_FAILED(StoreIn(*page, firstBlock, entries.first(count)));
        firstBlock += count;
        entries = entries.subspan(count);
    }
    return S_OK;
}

HRESULT BlockTable::StoreIn(Page& held, uint64_t firstBlock, std::span<const uint32_t> entries)
{
    const std::span<uint32_t> sectors = SectorsAround(held, firstBlock, entries.size());
    // This counts from the start of the table, `SectorsAround` from the start of `held`. They
    // agree because windows and pages begin on a sector boundary. With 128 entries to a sector,
    // block 300 gives a skip of 44 and a write from entry 256 on.
    const uint64_t skip = firstBlock % kEntriesPerSector;
    NPlatform::DirectVector<uint32_t> changed(sectors.begin(), sectors.end());
    std::ranges::transform(entries, &changed[skip], [this](uint32_t entry) { return Ordered(entry); });

    RETURN_IF_FAILED(
        file_->WriteAt(layout_.tableOffset + (firstBlock - skip) * kEntrySize, BytesOf(changed)));
    // Comes last, so that after a failed write the copy in memory still holds the former entries.
    std::ranges::copy(changed, sectors.begin());
    return S_OK;
}

// Call it after `Store` for the same blocks: it writes the sectors held in memory to another
// table, already in the file's byte order. With a window, the blocks must lie inside it.
HRESULT BlockTable::StoreCopy(uint64_t tableOffset, uint64_t firstBlock, size_t count)
{
    if (layout_.cachedPages == 0)
        return file_->WriteAt(tableOffset + RoundDown(firstBlock, kEntriesPerSector) * kEntrySize,
                              BytesOf(SectorsAround(window_, firstBlock, count)));
    // A page given up meanwhile is read again from the first table, which holds what was stored.
    for (const uint64_t end = firstBlock + count; firstBlock < end;) {
        Page* page = nullptr;
        RETURN_IF_FAILED(PageOf(firstBlock, page));
        const size_t inPage = std::min(end, page->firstBlock + page->entries.size()) - firstBlock;
        RETURN_IF_FAILED(file_->WriteAt(tableOffset + RoundDown(firstBlock, kEntriesPerSector) * kEntrySize,
                                        BytesOf(SectorsAround(*page, firstBlock, inPage))));
        firstBlock += inPage;
    }
    return S_OK;
}

HRESULT BlockTable::ForEachStoredEntry(const std::function<void(uint64_t, uint32_t)>& visit) const
{
    // Most of a large table names no block, and such runs are passed over a few entries at a time.
    constexpr size_t kRun = 16;
    const uint32_t absent = Ordered(layout_.absentEntry);
    const auto allAbsent = [absent](const uint32_t* run) {
        uint32_t differs = 0;
        for (size_t index = 0; index < kRun; ++index)
            differs |= run[index] ^ absent;
        return differs == 0;
    };

    NPlatform::DirectVector<uint32_t> entries;
    for (uint64_t first = 0; first < layout_.entryCount; first += entries.size()) {
        entries.resize(std::min(layout_.entryCount - first, kEntriesPerScan));
        RETURN_IF_FAILED(ReadEntries(first, entries));
        for (size_t start = 0; start < entries.size(); start += kRun) {
            const size_t end = std::min(start + kRun, entries.size());
            // Fewer than 16 entries at the end of a piece are looked at one by one, since the
            // comparison reads a full run.
            if (end - start == kRun && allAbsent(&entries[start]))
                continue;
            for (size_t index = start; index < end; ++index) {
                const uint32_t entry = Ordered(entries[index]);
                if (PlaceOf(entry).kind == Place::Stored)
                    visit(first + index, entry);
            }
        }
    }
    return S_OK;
}

/// Blocks that lie apart begin in different units of the file, a unit being what a whole block takes. When
/// all begin at one offset within their units, as writers place them, the converse holds too, and a bit for
/// each unit finds every overlap in one pass.
HRESULT BlockTable::SurveyBlocks(ByteRange room, std::span<const ByteRange> metadata,
                                 BlockSurvey& survey) const
{
    // Caps the bit map at about one byte for each entry of four, a quarter of the table.
    constexpr uint64_t kUnitsPerEntry = 8;
    const uint64_t unit = layout_.blockHead + layout_.blockSize;
    const uint64_t units = DivideRoundingUp(room.End(), unit);
    // A file far larger than its table would need does not get a bit for each of its units.
    if (units / kUnitsPerEntry > layout_.entryCount)
        return SurveyBySorting(room, metadata, survey);

    survey = {};
    const uint64_t lastBlock = LastBlock();
    std::vector<bool> taken(units);
    std::optional<uint64_t> phase;
    bool inPhase = true;
    bool collided = false;
    RETURN_IF_FAILED(ForEachStoredEntry([&](uint64_t block, uint32_t entry) {
        survey.highestEntry = std::max(survey.highestEntry.value_or(0), entry);
        ++survey.storedBlocks;
        const ByteRange storage = StorageOf(block, entry, lastBlock);
        // Storage outside the room must not index `taken`, whose bits end with the room. The scan
        // still goes on, so that the count and the highest entry are complete.
        if (!FitsWithin(storage.offset, storage.size, room.End()) || storage.offset < room.offset ||
            storage.OverlapsAny(metadata)) {
            survey.apart = false;
            return;
        }
        const uint64_t index = storage.offset / unit;
        const uint64_t within = storage.offset - index * unit;
        // With units of 1000, storage at 300 and at 1200 falls in different units and yet
        // overlaps. Their offsets within the unit, 300 and 200, differ, and that sends the survey
        // to sorting.
        inPhase &= within == phase.value_or(within);
        phase = within;
        collided |= taken[index];
        taken[index] = true;
    }));
    if (survey.apart && !inPhase)
        return SurveyBySorting(room, metadata, survey);
    survey.apart &= !collided;
    return S_OK;
}

/// In the order of their offsets, each block must end before the next begins.
HRESULT BlockTable::SurveyBySorting(ByteRange room, std::span<const ByteRange> metadata,
                                    BlockSurvey& survey) const
{
    const uint64_t lastBlock = LastBlock();
    std::vector<uint32_t> stored;
    std::optional<uint32_t> lastEntry;
    RETURN_IF_FAILED(ForEachStoredEntry([&](uint64_t block, uint32_t entry) {
        stored.push_back(entry);
        if (block == lastBlock)
            lastEntry = entry;
    }));

    std::ranges::sort(stored);
    survey = {.highestEntry = stored.empty() ? std::nullopt : std::optional(stored.back()),
              .storedBlocks = stored.size()};
    // Starting from the room's offset makes the first comparison check the lower bound too.
    uint64_t end = room.offset;
    for (const uint32_t entry : stored) {
        // `lastBlock + 1` merely stands for a block that is not the last, so that the full size
        // counts. Two blocks with the same entry are caught below, as the second begins before the
        // first ends.
        const ByteRange storage = StorageOf(entry == lastEntry ? lastBlock : lastBlock + 1, entry, lastBlock);
        if (storage.offset < end || !FitsWithin(storage.offset, storage.size, room.End()) ||
            storage.OverlapsAny(metadata)) {
            survey.apart = false;
            break;
        }
        end = storage.End();
    }
    return S_OK;
}

/// From the file's byte order to the machine's, or back.
uint32_t BlockTable::Ordered(uint32_t entry) const
{
    return layout_.byteOrder == std::endian::native ? entry : ByteSwapped(entry);
}

uint64_t BlockTable::LastBlock() const
{
    return DivideRoundingUp(layout_.diskSize, layout_.blockSize) - 1;
}

/// The bytes of the file that a stored block takes. Only the disk's last block may be stored short, where it
/// ends with the disk.
ByteRange BlockTable::StorageOf(uint64_t block, uint32_t entry, uint64_t lastBlock) const
{
    const uint64_t data = layout_.OffsetOf(entry);
    // The head lies before the data that an entry points to. Taking the smaller value keeps the
    // start from wrapping below 0.
    const uint64_t start = data - std::min(data, layout_.blockHead);
    // A disk of 5 MiB in blocks of 2 MiB ends with block 2, which has 1 MiB.
    const uint64_t dataSize =
        block == lastBlock ? layout_.diskSize - block * layout_.blockSize : layout_.blockSize;
    return {start, data - start + dataSize};
}

// Takes the entry in the machine's byte order. The size is a whole block even for the disk's last
// one, which `Read` allows for by clipping the request first.
Place BlockTable::PlaceOf(uint32_t entry) const
{
    if (entry == layout_.absentEntry)
        return {Place::Absent, 0, layout_.blockSize};
    if (entry == layout_.zerosEntry)
        return {Place::Zeros, 0, layout_.blockSize};
    return {Place::Stored, layout_.OffsetOf(entry), layout_.blockSize};
}

HRESULT BlockTable::ReadEntries(uint64_t firstBlock, std::span<uint32_t> entries) const
{
    return file_->ReadAt(layout_.tableOffset + firstBlock * kEntrySize, MutableBytesOf(entries));
}

/// Entries are written by whole sectors, which an unbuffered file need not read first.
std::span<uint32_t> BlockTable::SectorsAround(Page& held, uint64_t firstBlock, size_t count)
{
    const uint64_t index = firstBlock - held.firstBlock;
    const uint64_t first = RoundDown(index, kEntriesPerSector);
    // The held entries may end within a sector: in a page of 452, with 128 to a sector, index 450
    // gives entries 384 to 451.
    const uint64_t end = std::min<uint64_t>(RoundUp(index + count, kEntriesPerSector), held.entries.size());
    return std::span(held.entries).subspan(first, end - first);
}
