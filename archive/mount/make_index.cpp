/*
 * Finds the items that need an index and has the library build it by testing them, with the output
 * thrown away. MakeItemIndexes treats each item by itself, while MakeSolidRarIndex makes one index
 * for the whole archive under the sum of its crcs. Both ask the library first, then tell the host
 * the total, and only then build, with a callback that turns the library's counts into progress
 * over all the work. The status helpers decide which results fail the mount.
 */
#include "archive/mount/make_index.h"

using NSevenZip::kIndexImpossible;
using NSevenZip::kIndexNotNeeded;

namespace NDV7Z {
namespace {

/// Anything smaller is decoded quickly enough when it is read.
constexpr uint64_t kSmallestIndexed = 6 * MiB;
/// Anything larger is not mounted without its index.
constexpr uint64_t kLargestUnindexed = 10 * MiB;

/// Counts the bytes and drops them.
class C7ZMakeIndexDummyOutStream final : public LibraryObject<ISequentialOutStream> {
public:
    HRESULT Write(const void*, uint32_t size, uint32_t* done) noexcept override
    {
        byteCount += size;
        SetOptional(done, size);
        return S_OK;
    }

    uint64_t byteCount = 0;
};

// Serves one Extract call. Unless the archive is solid, the library's count starts anew with each
// item, so the base is added: at base 10 MiB, a count of 3 MiB is reported as 13 MiB.
class C7ZMakeIndexCallback final : public MountExtractCallback {
public:
    C7ZMakeIndexCallback(MountHostLink host, uint64_t progressBase, bool solid)
        : MountExtractCallback(std::move(host)), progressBase_(progressBase), solid_(solid)
    {
    }

    uint64_t ProgressBase() const { return progressBase_; }

    HRESULT SetCompleted(const uint64_t* completed) noexcept override
    {
        if (!completed)
            return S_OK;
        // In a solid archive the library counts through all the items by itself.
        if (solid_)
            return Report(*completed);
        // Kept so that SetOperationResult can tell whether the item's end was already reported.
        lastCompleted_ = *completed;
        return Report(progressBase_ + *completed);
    }

    HRESULT GetStream(uint32_t, ISequentialOutStream** out, int32_t) noexcept override
    {
        if (!out)
            return E_INVALIDARG;
        // The library gets a reference of its own, while `stream_` keeps the object alive so that
        // its count can be read at the item's end.
        stream_ = new (std::nothrow) C7ZMakeIndexDummyOutStream;
        *out = ComPtr(stream_).Detach();
        return S_OK;
    }

    HRESULT SetOperationResult(int32_t) noexcept override
    {
        // The count must be taken before the stream is let go, as ByteCount gives 0 without one.
        const uint64_t byteCount = ByteCount();
        const bool alreadyReported = !solid_ && byteCount == lastCompleted_;
        progressBase_ += byteCount;
        stream_.Reset();
        lastCompleted_ = 0;
        return alreadyReported ? S_OK : Report(progressBase_);
    }

    HRESULT GetOutPosition(uint64_t* position) noexcept override
    {
        SetOptional(position, ByteCount());
        return S_OK;
    }
    HRESULT SetWriteEnabled(uint32_t) noexcept override { return S_OK; }
    uint64_t GetWindowStart() noexcept override { return 0; }
    HRESULT SetCacheRange(uint64_t, uint64_t) noexcept override { return S_OK; }

private:
    uint64_t ByteCount() const { return stream_ ? stream_->byteCount : 0; }
    // The host's status goes back to the library as the callback's own.
    HRESULT Report(uint64_t bytes) const { return Host() ? Host()->SetCompleted(&bytes) : S_OK; }

    ComPtr<C7ZMakeIndexDummyOutStream> stream_;
    uint64_t progressBase_; ///< The bytes of the items before this one.
    uint64_t lastCompleted_ = 0;
    const bool solid_;
};

/// Such as a temporary folder that is full: the library met it, but it says more than that the build failed.
bool IsSystemFailure(HRESULT result)
{
    // The upper half 0x8007 marks a failure that wraps a Win32 error code: 0x80070070, a full
    // disk, passes, while E_FAIL, 0x80004005, does not.
    return (static_cast<uint32_t>(result) & 0xFFFF0000) == 0x80070000;
}

HRESULT StatusOfFailedBuild(HRESULT result)
{
    return IsSystemFailure(result) ? result : ERR_RAR_MAKEINDEX_ERROR;
}

HRESULT StatusWithoutIndex(uint64_t size)
{
    // An item of 8 MiB may do without its index, one of 12 MiB may not; exactly 10 MiB still may.
    return size > kLargestUnindexed ? ERR_MAKE_INDEX_NULL : S_OK;
}

// The library can also find during the build that an index is impossible, so the size decides here
// as it does in NeedsIndex. E_ABORT has its own case, or it would turn into the general build
// error.
HRESULT StatusOfItemBuild(HRESULT result, uint64_t size)
{
    switch (static_cast<int32_t>(result)) {
    case E_ABORT: return E_ABORT;
    case kIndexImpossible: return StatusWithoutIndex(size);
    case NSevenZip::kIndexVersionNotMountable: return ERR_RAR_VER_NOT_SUPPROT;
    case NSevenZip::kIndexMethodNotMountable: return ERR_ZIP_NOT_SUPPORT_METHOD;
    default: return result < 0 ? StatusOfFailedBuild(result) : S_OK;
    }
}

} // namespace

HRESULT IndexMaker::MakeItemIndexes() const
{
    const auto count = static_cast<uint32_t>(table_.records.size());
    uint64_t total = 0;
    bool needed = false;
    // The host has to know the total before any progress, so the items are gone through twice. An
    // item that cannot do without an index but cannot have one fails here, before time is spent on
    // building others.
    for (uint32_t item = 0; item < count; ++item) {
        RETURN_IF_FAILED(NeedsIndex(item, needed));
        total += needed ? table_.records[item].size : 0;
    }
    if (total == 0)
        return S_OK;
    RETURN_IF_FAILED(ReportTotal(total));

    uint64_t progressBase = 0;
    for (uint32_t item = 0; item < count; ++item) {
        RETURN_IF_FAILED(NeedsIndex(item, needed));
        if (!needed)
            continue;
        const HRESULT result = IndexOneItem(item, progressBase, /*solid=*/false);
        RETURN_IF_FAILED(StatusOfItemBuild(result, table_.records[item].size));
    }
    return S_OK;
}

HRESULT IndexMaker::MakeSolidRarIndex() const
{
    const HRESULT answer = QueryIndex(table_.itemCrcSum);
    uint64_t total = 0;
    uint32_t lastWithData = 0;
    for (uint32_t item = 0; item < table_.records.size(); ++item) {
        total += table_.records[item].size;
        // Ends at the last item that is not empty: sizes 5, 0, 7, 0 give item 2. If all are empty
        // it stays 0, but the total then returns below before it is used.
        lastWithData = table_.records[item].size != 0 ? item : lastWithData;
    }
    if (answer == kIndexNotNeeded || total < kSmallestIndexed)
        return S_OK;
    // The items share one index, so the limits apply to the total rather than to any single size.
    if (answer == kIndexImpossible)
        return StatusWithoutIndex(total);
    RETURN_IF_FAILED(ReportTotal(total));

    // The way to the last item leads through all the others.
    uint64_t progressBase = 0;
    const HRESULT result = IndexOneItem(lastWithData, progressBase, /*solid=*/true);
    if (result == E_ABORT)
        return ERR_RAR_MAKEINDEX_ABORT;
    return result < 0 ? StatusOfFailedBuild(result) : S_OK;
}

HRESULT IndexMaker::QueryIndex(uint32_t key) const
{
    // The key goes where the item numbers would, with a count of 0, and the answer comes back as
    // the status.
    return archive_.Extract(&key, 0, NSevenZip::kIndexQuery, nullptr);
}

/// Fails for an item that cannot have an index and is too large to do without.
HRESULT IndexMaker::NeedsIndex(uint32_t item, bool& needed) const
{
    const MountItemRecord& record = table_.records[item];
    // Stored items are left out whatever their size, and the library is not even asked about them.
    const bool candidate = !record.stored && record.size >= kSmallestIndexed;
    const HRESULT answer = candidate ? QueryIndex(table_.IndexKey(item)) : kIndexNotNeeded;
    // Any other answer, even a failure, leads to a build, whose own result then decides.
    needed = answer != kIndexNotNeeded && answer != kIndexImpossible;
    return answer == kIndexImpossible ? StatusWithoutIndex(record.size) : S_OK;
}

HRESULT IndexMaker::IndexOneItem(uint32_t item, uint64_t& progressBase, bool solid) const
{
    const auto callback = MakeObject<C7ZMakeIndexCallback>(host_, progressBase, solid);
    const HRESULT result = archive_.Extract(&item, 1, NDVModule::kModeTest, callback.Get());
    // After a failure that StatusOfItemBuild lets pass, the base stays, and the next item counts
    // from the same place.
    if (Succeeded(result))
        progressBase = callback->ProgressBase();
    return result;
}

HRESULT IndexMaker::ReportTotal(uint64_t bytes) const
{
    return host_.callback ? host_.callback->SetTotal(bytes) : S_OK;
}

} // namespace NDV7Z
