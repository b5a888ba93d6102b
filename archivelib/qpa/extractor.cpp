/*
 * Takes each wanted item from the callback's stream request through finding its key to writing its
 * chunks, either into a window or whole. Two outcomes travel side by side: a failed HRESULT ends
 * the entire call, while a bad `ItemResult` is reported for its item and the loop goes on.
 */
#include "archivelib/qpa/extractor.h"

#include "frame/stream_io.h"

using namespace NDVModule;

namespace NArchiveLib::NQpa {

HRESULT Extractor::Extract(std::span<const uint32_t> indices, AskMode mode)
{
    const std::vector<Item>& items = reader_.Items();
    uint64_t total = 0;
    // Checks all the indices before the first callback, so a wrong one fails with nothing
    // extracted.
    for (const uint32_t index : indices) {
        if (index >= items.size())
            return E_INVALIDARG;
        total += items[index].size;
    }
    RETURN_IF_FAILED(callback_.SetTotal(total));

    for (const uint32_t index : indices) {
        RETURN_IF_FAILED(callback_.SetCompleted(&completed_));
        RETURN_IF_FAILED(ExtractItem(index, mode));
        // A skipped or bad item counts in full as well, which keeps the progress in step with the
        // total.
        completed_ += items[index].size;
    }
    return callback_.SetCompleted(&completed_);
}

HRESULT Extractor::ExtractItem(uint32_t index, AskMode mode)
{
    const Item& item = reader_.Items()[index];
    ComPtr<ISequentialOutStream> out;
    RETURN_IF_FAILED(callback_.GetStream(index, out.Put(), mode));
    // Without a stream an extraction skips the item and reports no result. Tests and folders go
    // on, as they need none.
    if (!out && mode == kAskExtract && !item.IsFolder())
        return S_OK;
    RETURN_IF_FAILED(callback_.PrepareOperation(mode));

    ItemResult result = kItemGood;
    // A bad item ends only itself.
    if (const HRESULT status = Decode(item, out.Get(), result); result == kItemGood)
        RETURN_IF_FAILED(status);
    out.Reset();
    return callback_.SetOperationResult(result);
}

/// Leaves `key` empty when the password is wrong.
HRESULT Extractor::FindKey(const Item& item, OptionalKey& key)
{
    const auto opens = [&](const PasswordKey& candidate) { return candidate.Opens(item); };
    if (const auto proven = std::ranges::find_if(provenKeys_, opens); proven != provenKeys_.end()) {
        key = proven->BlockKey(*item.lock);
        return S_OK;
    }
    // The asked key is kept even if it does not fit, so further items that it cannot open are
    // reported as having a wrong password, without another question.
    if (!askedKey_)
        RETURN_IF_FAILED(reader_.AskForKey(&callback_, askedKey_));
    if (opens(*askedKey_))
        key = provenKeys_.emplace_back(*askedKey_).BlockKey(*item.lock);
    return S_OK;
}

HRESULT Extractor::Decode(const Item& item, ISequentialOutStream* out, ItemResult& result)
{
    OptionalKey key;
    if (item.lock)
        RETURN_IF_FAILED(FindKey(item, key));
    if (item.lock && !key) {
        result = kItemWrongPassword;
        return E_FAIL;
    }

    // For a bad chunk the E_FAIL only stops the writing; `ExtractItem` drops it and reports
    // `result` instead.
    const ChunkSource source = [&](uint64_t number, ByteView& chunk) {
        RETURN_IF_FAILED(reader_.ReadChunk(item, number, key, chunk, result));
        return result == kItemGood ? S_OK : E_FAIL;
    };
    const auto window = TryQuery<IExpandExtractCallback>(&callback_);
    return window && out ? WriteWindow(*window, *out, item.size, item.ChunkSize(), source)
                         : WriteWhole(item, out, source);
}

HRESULT Extractor::WriteWhole(const Item& item, ISequentialOutStream* out, const ChunkSource& source)
{
    // A copy, because `Extract` adds the item's whole size afterwards and would otherwise count it
    // twice.
    uint64_t completed = completed_;
    for (uint64_t number = 0; number < item.ChunkCount(); ++number) {
        ByteView chunk;
        RETURN_IF_FAILED(source(number, chunk));
        // A test has no stream, but `source` has already decoded and checked the chunk. A full
        // window means that the stream wants no more, which is success.
        if (const HRESULT status = out ? WriteAll(*out, chunk) : S_OK; status != S_OK)
            return status == EXTRACT_WINDOW_FULL ? S_OK : status;
        completed += chunk.size();
        RETURN_IF_FAILED(callback_.SetCompleted(&completed));
    }
    return S_OK;
}

} // namespace NArchiveLib::NQpa
