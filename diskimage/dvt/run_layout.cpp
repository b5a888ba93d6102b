/*
 * Serves the disk from a sorted map of runs and grows the file as new sectors are written.
 * DvtLoadRunList fills the map, CheckRunList then says whether it may be written by, and reads lay
 * the stored shares over zeros. A write overwrites what runs already hold, appends the rest, makes
 * room in the header and lists the new runs last, so until then the table does not mention them.
 * headerSize_, fileSize_ and entryCount_ have to follow the file.
 */
#include "diskimage/dvt/run_layout.h"

#include "frame/bytes.h"

#include <cstddef>

namespace NDVT {
namespace {

constexpr uint64_t EntryOffset(size_t entry)
{
    return sizeof(DvtRunHeader) + entry * sizeof(DvtRun);
}

Le32 InSectors(uint64_t bytes)
{
    return static_cast<uint32_t>(bytes / kDiskSectorSize);
}

} // namespace

// The range has to meet the run, or the size wraps round. A run at disk offset 4096, of size 8192
// and at file offset 20480 gives, within 6144 to 10240, disk offset 6144, size 4096 and file
// offset 22528.
DvtRunLayout::Run DvtRunLayout::Run::Within(uint64_t begin, uint64_t end) const
{
    begin = std::max(begin, diskOffset);
    return {begin, std::min(end, DiskEnd()) - begin, fileOffset + (begin - diskOffset), entry};
}

HRESULT DvtRunLayout::DvtLoadRunList(uint32_t headerSectors, uint64_t fileSize)
{
    headerSize_ = SectorsToBytes(headerSectors);
    fileSize_ = fileSize;
    if (headerSize_ > fileSize_)
        return ERR_DVT_HEADER_INVALID;
    RunList stored;
    RETURN_IF_FAILED(ReadTable(stored));
    // Entries that the loop below drops are counted too, as new ones are written after them in the
    // table.
    entryCount_ = stored.size();

    // Where a damaged table gives a sector to two runs, the one that begins first keeps it.
    std::ranges::stable_sort(stored, {}, &Run::diskOffset);
    uint64_t covered = 0;
    // With runs over sectors 0-10 and 5-15, ends excluded, the second keeps 10-15 and sets
    // runsOverlapped_; one over 2-8 would be dropped whole.
    for (const Run& run : stored) {
        runsOverlapped_ |= run.diskOffset < covered;
        if (run.DiskEnd() > covered) {
            runsByEnd_.emplace_hint(runsByEnd_.end(), run.DiskEnd(), run.Within(covered, run.DiskEnd()));
            covered = run.DiskEnd();
        }
    }
    return S_OK;
}

/// In pieces, because a header that has grown by a long run is mostly empty.
HRESULT DvtRunLayout::ReadTable(RunList& stored)
{
    while (EntryOffset(stored.size() + 1) <= headerSize_) {
        const uint64_t offset = EntryOffset(stored.size());
        // A 512-byte header has room for (512 - 64) / 12 = 37 entries, the end mark among them.
        std::vector<DvtRun> entries(std::min(headerSize_ - offset, kPieceSize) / sizeof(DvtRun));
        RETURN_IF_FAILED(io_.ReadExactAt(file_, offset, MutableBytesOf(entries), ERR_DVT_HEADER_INVALID));
        for (const auto& [firstSector, count, fileSector] : entries) {
            if (count == 0)
                return S_OK;
            stored.push_back({SectorsToBytes(firstSector), SectorsToBytes(count), SectorsToBytes(fileSector),
                              stored.size()});
        }
    }
    return ERR_DVT_HEADER_INVALID;
}

bool DvtRunLayout::CheckRunList() const
{
    std::vector<ByteRange> extents{{0, headerSize_}};
    for (const auto& [end, run] : runsByEnd_)
        extents.push_back({run.fileOffset, run.size});
    return !runsOverlapped_ && LieApartInFile(std::move(extents), fileSize_);
}

/// The runs' shares of a range of the disk, in the disk's order.
DvtRunLayout::RunList DvtRunLayout::StoredWithin(uint64_t begin, uint64_t end) const
{
    RunList shares;
    // The keys are the runs' ends, so upper_bound skips a run that ends exactly at begin and finds
    // the first that reaches past it.
    for (auto at = runsByEnd_.upper_bound(begin); at != runsByEnd_.end() && at->second.diskOffset < end; ++at)
        shares.push_back(at->second.Within(begin, end));
    return shares;
}

HRESULT DvtRunLayout::DvtReadRunLayout(uint32_t sector, MutableByteView buffer)
{
    const uint64_t begin = SectorsToBytes(sector);
    FillWithZeros(buffer);
    for (const Run& run : StoredWithin(begin, begin + buffer.size()))
        RETURN_IF_FAILED(
            io_.ReadExactAt(file_, run.fileOffset, buffer.subspan(run.diskOffset - begin, run.size)));
    return S_OK;
}

HRESULT DvtRunLayout::DvtWriteRunLayout(uint32_t sector, ByteView data)
{
    // An empty run would be stored with count 0 and end the table early.
    if (data.empty())
        return S_OK;
    const uint64_t begin = SectorsToBytes(sector);
    RunList pending{{begin, data.size()}};
    for (const Run& run : StoredWithin(begin, begin + data.size())) {
        RETURN_IF_FAILED(io_.WriteAt(file_, run.fileOffset, data.subspan(run.diskOffset - begin, run.size)));
        DvtTrimRun(pending, run);
    }
    if (pending.empty())
        return S_OK;

    RETURN_IF_FAILED(DvtAppendRuns(pending, begin, data));
    // One more for the end mark. In a 512-byte header 36 runs and the mark end at 508; a 37th run
    // would need 520, so the header grows.
    const size_t entriesWithEnd = entryCount_ + pending.size() + 1;
    while (EntryOffset(entriesWithEnd) >= headerSize_)
        RETURN_IF_FAILED(DvtGrowHeader());
    return DvtWriteRunList(pending);
}

/// The stored runs come in the disk's order, so each lies in the last of the pending ones.
void DvtRunLayout::DvtTrimRun(RunList& pending, const Run& stored)
{
    // Pending 0-10 less stored 3-5 leaves 0-3 and 5-10; a next stored run 7-8 then falls in 5-10,
    // the last.
    const Run whole = pending.back();
    pending.pop_back();
    if (whole.diskOffset < stored.diskOffset)
        pending.push_back(whole.Within(whole.diskOffset, stored.diskOffset));
    if (stored.DiskEnd() < whole.DiskEnd())
        pending.push_back(whole.Within(stored.DiskEnd(), whole.DiskEnd()));
}

HRESULT DvtRunLayout::DvtAppendRuns(RunList& pending, uint64_t begin, ByteView data)
{
    size_t entry = entryCount_;
    for (Run& run : pending) {
        run.fileOffset = fileSize_;
        run.entry = entry++;
        RETURN_IF_FAILED(AppendToFile(data.subspan(run.diskOffset - begin, run.size)));
    }
    return S_OK;
}

HRESULT DvtRunLayout::DvtWriteRunList(const RunList& pending)
{
    std::vector<DvtRun> entries;
    // Built before the first write, so that the merge at the end, which only relinks nodes, cannot
    // run out of memory with the file already changed.
    std::map<uint64_t, Run> added;
    for (const Run& run : pending) {
        entries.push_back({InSectors(run.diskOffset), InSectors(run.size), InSectors(run.fileOffset)});
        added.emplace(run.DiskEnd(), run);
    }
    entries.push_back({});

    // The entries may span sectors. The first one's count goes last: until then the table ends where it did.
    const Le32 firstCount = std::exchange(entries.front().count, 0);
    const uint64_t tableEnd = EntryOffset(entryCount_);
    RETURN_IF_FAILED(io_.WriteAt(file_, offsetof(DvtRunHeader, fileSectors), BytesOf(InSectors(fileSize_))));
    RETURN_IF_FAILED(io_.WriteAt(file_, tableEnd, BytesOf(entries)));
    RETURN_IF_FAILED(io_.WriteAt(file_, tableEnd + offsetof(DvtRun, count), BytesOf(firstCount)));

    entryCount_ += pending.size();
    runsByEnd_.merge(added);
    return S_OK;
}

HRESULT DvtRunLayout::DvtGrowHeader()
{
    // Only a run that starts exactly where the header ends can make room; the pending ones are not
    // in the map yet and are not considered.
    const auto found =
        std::ranges::find(runsByEnd_, headerSize_, [](const auto& pair) { return pair.second.fileOffset; });
    if (found == runsByEnd_.end())
        return E_FAIL;
    Run& run = found->second;

    // The run is old data, which must survive even a loss of power: each step is on the disk before the next.
    const uint64_t newOffset = fileSize_;
    RETURN_IF_FAILED(CopyToFileEnd(run));
    RETURN_IF_FAILED(file_.Flush());
    RETURN_IF_FAILED(RecordMove(run, newOffset));
    // Changed only once the move is written to the file. The map's key is the run's end on the
    // disk, which stays, so the run can be edited in place.
    const uint64_t oldOffset = std::exchange(run.fileOffset, newOffset);
    headerSize_ += run.size;
    // Without this flush the zeros could reach the disk first, over data that the stored table
    // still points to.
    RETURN_IF_FAILED(file_.Flush());
    return WriteZeros(oldOffset, run.size);
}

HRESULT DvtRunLayout::CopyToFileEnd(const Run& run)
{
    Bytes piece;
    for (uint64_t done = 0; done < run.size; done += piece.size()) {
        piece.resize(std::min(run.size - done, kPieceSize));
        RETURN_IF_FAILED(io_.ReadExactAt(file_, run.fileOffset + done, piece));
        RETURN_IF_FAILED(AppendToFile(piece));
    }
    return S_OK;
}

/// One write gives the run its new place and the header the old one.
HRESULT DvtRunLayout::RecordMove(const Run& run, uint64_t newOffset)
{
    // Reaches through the run's own entry, so that one write takes in the header fields as well;
    // fileSize_ already counts the copy.
    Bytes front(EntryOffset(run.entry + 1));
    RETURN_IF_FAILED(io_.ReadExactAt(file_, 0, front));
    const auto set = [&](uint64_t fieldOffset, uint64_t bytes) {
        std::ranges::copy(BytesOf(InSectors(bytes)), &front[fieldOffset]);
    };
    set(offsetof(DvtRunHeader, headerSectors), headerSize_ + run.size);
    set(offsetof(DvtRunHeader, fileSectors), fileSize_);
    set(EntryOffset(run.entry) + offsetof(DvtRun, fileSector), newOffset);
    return io_.WriteAt(file_, 0, front);
}

HRESULT DvtRunLayout::WriteZeros(uint64_t offset, uint64_t size)
{
    Bytes zeros;
    for (uint64_t done = 0; done < size; done += zeros.size()) {
        zeros.resize(std::min(size - done, kPieceSize));
        RETURN_IF_FAILED(io_.WriteAt(file_, offset + done, zeros));
    }
    return S_OK;
}

HRESULT DvtRunLayout::AppendToFile(ByteView data)
{
    // Growth past what 32-bit sector numbers can address is refused before a byte is written, as a
    // full disk.
    if (!FitsWithin(fileSize_, data.size(), kLargestFile))
        return StatusOf(SystemError::DiskFull);
    return io_.WriteGrowing(file_, fileSize_, fileSize_, data);
}

} // namespace NDVT
