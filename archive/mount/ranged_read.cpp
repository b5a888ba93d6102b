/*
 * Fills a caller's buffer with a range of one archive item, either straight from the SeekZip
 * reader or by an extraction through the library. For an extraction, Extract gives the library a
 * callback whose stream passes each write to the shared ReadWindowState, which sorts the bytes
 * into the caller's buffer and the read-ahead buffer. The read methods set the mode flags and the
 * window before Extract, since the callback acts on them while the library runs. The window's
 * cachedItem links one read to the next: it tells whose bytes are buffered.
 */
#include "archive/mount/ranged_read.h"

#include "archive/extract.h"

using NDVModule::kItemGood;

namespace NDV7Z {
namespace {

class C7ZOutBufStream final : public LibraryObject<ISequentialOutStream> {
public:
    explicit C7ZOutBufStream(ReadWindowState& window) : window_(window) {}

    HRESULT Write(const void* data, uint32_t size, uint32_t* done) noexcept override
    {
        // Claims the whole write even if the window drops part of it, so it is the status alone
        // that stops the library.
        SetOptional(done, size);
        return Guarded([&] { return window_.WriteRangeWindow(data, size); });
    }

private:
    ReadWindowState& window_;
};

class C7ZExtractBufCallback final : public MountExtractCallback {
public:
    C7ZExtractBufCallback(MountHostLink host, ReadWindowState& window)
        : MountExtractCallback(std::move(host)), window_(window)
    {
    }

    int32_t ItemResult() const { return itemResult_; }

    HRESULT SetCompleted(const uint64_t*) noexcept override { return S_OK; }

    HRESULT GetStream(uint32_t, ISequentialOutStream** out, int32_t) noexcept override
    {
        if (!out)
            return E_INVALIDARG;
        // Positions count from the item's start, so one left by an earlier extraction would
        // misplace the new bytes.
        window_.outputPosition = 0;
        return Guarded([&] {
            *out = MakeObject<C7ZOutBufStream>(window_).Detach();
            return S_OK;
        });
    }

    HRESULT SetOperationResult(int32_t result) noexcept override
    {
        itemResult_ = result;
        return S_OK;
    }

    HRESULT GetOutPosition(uint64_t* position) noexcept override
    {
        SetOptional(position, window_.outputPosition);
        return S_OK;
    }

    HRESULT SetWriteEnabled(uint32_t enabled) noexcept override
    {
        window_.writingEnabled = enabled != 0;
        return S_OK;
    }

    uint64_t GetWindowStart() noexcept override { return window_.windowStart; }

    HRESULT SetCacheRange(uint64_t from, uint64_t to) noexcept override
    {
        return Guarded([&] {
            // A new range would empty the buffer and replace the limit that ReadItemCached set for
            // the whole item.
            if (!window_.wholeItemMode)
                window_.buffer.ExtractBufferSetRange(from, to);
            return S_OK;
        });
    }

private:
    ReadWindowState& window_;
    int32_t itemResult_ = kItemGood;
};

} // namespace

HRESULT ReadItemSeekZip(NSeekZip::ISeekZipInterface& reader, const MountItemRecord& record, uint64_t offset,
                        MutableByteView buffer)
{
    if (!record.dataPosition)
        return E_FAIL;
    const uint64_t dataPosition = *record.dataPosition;
    RETURN_IF_FAILED(reader.ExpectEntry(dataPosition, record.stored, record.size, record.crc));
    // Read may hand out less than was asked. With 100 bytes wanted at offset 500 and 60 delivered,
    // the next round asks for 40 at 560.
    while (!buffer.empty()) {
        const uint8_t* data = nullptr;
        auto length = static_cast<uint32_t>(buffer.size());
        RETURN_IF_FAILED(reader.Read(dataPosition, record.stored, offset, &data, &length));
        // An empty delivery makes no progress and would keep the loop going forever.
        if (!data || length == 0)
            return E_FAIL;
        const size_t taken = std::min<size_t>(length, buffer.size());
        std::copy_n(data, taken, buffer.data());
        offset += taken;
        buffer = buffer.subspan(taken);
    }
    return S_OK;
}

HRESULT LibraryItemReader::ReadItemCached(uint64_t itemSize, uint64_t offset, MutableByteView buffer)
{
    window_.overflowAllowed = true;
    window_.wholeItemMode = true;
    if (window_.cachedItem != item_) {
        // Every byte lies behind an empty window, and so goes to the buffer.
        window_.SetWindow(0, {});
        window_.cachedItem = ReadWindowState::kNoItem;
        // Comes before the range, since the limit is reckoned from the start. With a start left at
        // 4096, the write at offset 0 would be turned away too.
        window_.buffer.Rearm(0);
        window_.buffer.ExtractBufferSetRange(0, itemSize);
        int32_t itemResult = kItemGood;
        RETURN_IF_FAILED(Extract(itemResult));
        RETURN_IF_FAILED(StatusOfItem(itemResult));
    }
    const auto wanted = SliceAt(window_.buffer.From(0), offset, buffer.size());
    if (!wanted)
        return E_FAIL;
    std::ranges::copy(*wanted, buffer.begin());
    return S_OK;
}

HRESULT LibraryItemReader::ReadItemWindow(bool compressed, uint64_t offset, MutableByteView buffer)
{
    window_.overflowAllowed = compressed;
    window_.wholeItemMode = false;
    window_.SetWindow(offset, buffer);
    // Offsets alone do not tell items apart, so another item's bytes must go before TakeBufferHit
    // looks for the window's.
    if (std::exchange(window_.cachedItem, item_) != item_)
        window_.buffer.Rearm(0);
    window_.TakeBufferHit();
    if (window_.IsComplete())
        return S_OK;

    int32_t itemResult = kItemGood;
    RETURN_IF_FAILED(Extract(itemResult));
    // Each chunk of a QPA item is checked before it is written, so the damage lies behind a complete window.
    if (kind_ != ArchiveKind::Qpa || !window_.IsComplete())
        RETURN_IF_FAILED(StatusOfItem(itemResult));
    return window_.IsComplete() ? S_OK : ERR_ITEM_DATA;
}

/// What goes to the buffer counts as the item's only if all goes well.
HRESULT LibraryItemReader::Extract(int32_t& itemResult)
{
    window_.cachedItem = ReadWindowState::kNoItem;
    const auto callback = MakeObject<C7ZExtractBufCallback>(host_, window_);
    RETURN_IF_FAILED(archive_.Extract(&item_, 1, NDVModule::kModeExtract, callback.Get()));
    itemResult = callback->ItemResult();
    // After a QPA read that succeeds in spite of damage behind its window, this stays kNoItem, and
    // the next read empties the buffer.
    if (itemResult == kItemGood)
        window_.cachedItem = item_;
    return S_OK;
}

} // namespace NDV7Z
