#include "archivelib/index/index_handler.h"

#include "archivelib/index/volume_recorder.h"
#include "archivelib/item_window.h"
#include "frame/stream_io.h"

using NDVModule::kItemCrcError;
using NDVModule::kItemGood;
using NDVModule::kItemUnsupportedMethod;

namespace NArchiveLib {

HRESULT IndexHandler::Open(IInStream* stream, const uint64_t* maxStartOffset,
                           IArchiveOpenCallback* callback) noexcept
{
    if (!stream || !TryQuery<IExpandOpenCallback>(callback))
        return S_FALSE;
    const HRESULT status = Guarded([&] { return OpenStock(*stream, maxStartOffset, *callback); });
    if (status != S_OK)
        open_.reset();
    return status;
}

HRESULT IndexHandler::OpenStock(IInStream& stream, const uint64_t* maxStartOffset,
                                IArchiveOpenCallback& callback)
{
    const auto recorder = MakeObject<VolumeRecorder>(stream, callback);
    const HRESULT status = Inner().Open(&stream, maxStartOffset, recorder.Get());
    // Headers that were decrypted with the wrong key look like no archive at all.
    RETURN_IF_FAILED(status == S_FALSE && recorder->passwordAsked ? ERR_ITEM_PASSWORD : status);
    open_ = OpenArchive{std::move(recorder->volumes)};
    RETURN_IF_FAILED(Inner().GetNumberOfItems(&open_->itemCount));
    return Examine();
}

HRESULT IndexHandler::Close() noexcept
{
    open_.reset();
    return Inner().Close();
}

HRESULT IndexHandler::Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                              IArchiveExtractCallback* callback) noexcept
{
    if (!open_)
        return E_FAIL;
    if (testMode == kIndexQuery)
        return indices ? Guarded([&] { return AnswerQuery(*indices); }) : E_INVALIDARG;
    const auto window = TryQuery<IExpandExtractCallback>(callback);
    if (!window)
        return Inner().Extract(indices, count, testMode, callback);
    if (count != 1 || !indices || *indices >= ItemCount())
        return E_INVALIDARG;
    return Guarded([&] {
        return testMode != 0 ? BuildIndex(*indices, *callback) : ServeWindow(*indices, *callback, *window);
    });
}

uint64_t IndexHandler::SizeOf(uint32_t index) const
{
    return ItemProperty(Inner(), index, kpidSize).Number().value_or(0);
}

/// None unless the item can be read in place. Extents that do not add up are left for the stock handler to
/// judge.
std::vector<Extent> IndexHandler::ExtentsOf(uint32_t index)
{
    if (ItemProperty(Inner(), index, kpidEncrypted).Bool().value_or(false))
        return {};
    std::vector<Extent> extents = FindStored(index);
    uint64_t left = SizeOf(index);
    for (const Extent& extent : extents) {
        if (extent.size > left)
            return {};
        left -= extent.size;
    }
    return left == 0 ? extents : std::vector<Extent>();
}

bool IndexHandler::NeedsDecoding(uint32_t index)
{
    return !open_->decoded.Holds(index) && SizeOf(index) != 0 && ExtentsOf(index).empty();
}

std::vector<DecodeJob> IndexHandler::JobsFor(uint32_t index)
{
    using Place = DecodedItems::Place;
    if (!open_->solid) {
        const uint64_t size = SizeOf(index);
        return {{index, size, size <= DecodedItems::kLargestInMemory ? Place::Memory : Place::Spool}};
    }
    std::vector<DecodeJob> jobs;
    for (uint32_t each = 0; each < ItemCount(); ++each) {
        if (SizeOf(each) != 0 && !open_->decoded.Holds(each))
            jobs.push_back(
                {each, SizeOf(each), NeedsDecoding(each) ? std::optional(Place::Spool) : std::nullopt});
    }
    return jobs;
}

/// Decodes the item, and whatever comes with it. `result` is that item's.
HRESULT IndexHandler::Decode(uint32_t index, IArchiveExtractCallback& callback, Reporting reporting,
                             int32_t& result)
{
    std::vector<DecodeJob> jobs = JobsFor(index);
    RETURN_IF_FAILED(RunDecodePass(Inner(), jobs, open_->decoded, callback, reporting));
    const auto job = std::ranges::find(jobs, index, &DecodeJob::index);
    result = job != jobs.end() ? job->result : kItemGood;
    return S_OK;
}

uint32_t IndexHandler::KeyOf(uint32_t index) const
{
    const auto low = [&](PROPID id) {
        return static_cast<uint32_t>(ItemProperty(Inner(), index, id).Number().value_or(0));
    };
    const FILETIME time = ItemProperty(Inner(), index, kpidMTime).Time().value_or(FILETIME{});
    return IndexKeyOf(traits_.keyRule, index, low(kpidCRC), time.dwLowDateTime, low(kpidPackSize));
}

bool IndexHandler::IsIndexMissing(uint32_t key)
{
    const auto needsDecoding = [&](uint32_t index) { return NeedsDecoding(index); };
    if (open_->solid)
        return std::ranges::any_of(std::views::iota(0u, ItemCount()), needsDecoding);

    auto& itemsByKey = open_->itemsByKey;
    for (auto index = static_cast<uint32_t>(itemsByKey.size()); index < ItemCount(); ++index)
        itemsByKey.emplace(KeyOf(index), index);
    // Items may share a key.
    const auto [first, end] = itemsByKey.equal_range(key);
    return std::any_of(first, end, [&](const auto& entry) { return needsDecoding(entry.second); });
}

HRESULT IndexHandler::AnswerQuery(uint32_t key)
{
    if (!IsIndexMissing(key))
        return kIndexNotNeeded;
    return Succeeded(open_->decoded.PrepareSpool()) ? kIndexNeeded : kIndexImpossible;
}

HRESULT IndexHandler::BuildIndex(uint32_t index, IArchiveExtractCallback& callback)
{
    if (!open_->solid && !NeedsDecoding(index))
        return S_OK;
    int32_t result = kItemGood;
    RETURN_IF_FAILED(Decode(index, callback, Reporting::AsTest, result));
    return result == kItemUnsupportedMethod ? traits_.methodNotMountable : S_OK;
}

HRESULT IndexHandler::ServeWindow(uint32_t index, IArchiveExtractCallback& callback,
                                  IExpandExtractCallback& window)
{
    ComPtr<ISequentialOutStream> stream;
    RETURN_IF_FAILED(callback.GetStream(index, stream.Put(), kAskExtract));
    if (!stream)
        return S_OK;
    RETURN_IF_FAILED(callback.PrepareOperation(kAskExtract));

    // Found only once: it may take a read of the file, which could fail the second time.
    const std::vector<Extent> extents = ExtentsOf(index);
    int32_t result = kItemGood;
    if (extents.empty() && !open_->decoded.Holds(index))
        RETURN_IF_FAILED(Decode(index, callback, Reporting::Silent, result));
    const auto damaged = [&] { return !extents.empty() && open_->inPlace[index].damaged; };
    if (result == kItemGood && !damaged()) {
        const auto source = [&](uint64_t number, ByteView& chunk) {
            if (extents.empty())
                return open_->decoded.GetChunk(index, number, chunk);
            RETURN_IF_FAILED(ReadInPlace(extents, number * kIndexChunkSize, chunk));
            CheckRead(index, number * kIndexChunkSize, chunk);
            return S_OK;
        };
        RETURN_IF_FAILED(WriteWindow(window, *stream, SizeOf(index), kIndexChunkSize, source));
    }
    if (result == kItemGood && damaged())
        result = kItemCrcError;
    return callback.SetOperationResult(result);
}

/// Only the chunk that follows those checked counts: the engine reads an item in order from its start when
/// it copies it, and then learns at its end whether the item is sound. Once found damaged it stays so.
void IndexHandler::CheckRead(uint32_t index, uint64_t offset, ByteView chunk)
{
    InPlaceProgress& progress = open_->inPlace[index];
    if (offset == 0 && progress.checked == 0 && !progress.check)
        progress.check = CheckInPlace(index);
    if (!progress.check || offset != progress.checked || chunk.empty())
        return;
    progress.check->Update(chunk);
    progress.checked += chunk.size();
    if (progress.checked == SizeOf(index)) {
        progress.damaged = !progress.check->Holds();
        progress.check.reset();
    }
}

HRESULT IndexHandler::ReadInPlace(std::span<const Extent> extents, uint64_t offset, ByteView& chunk)
{
    MutableByteView rest = inPlaceChunk_;
    for (const Extent& extent : extents) {
        const uint64_t skipped = std::min(offset, extent.size);
        const size_t size = std::min<uint64_t>(rest.size(), extent.size - skipped);
        if (size != 0)
            RETURN_IF_FAILED(PeekAt(*extent.volume, extent.position + skipped, rest.first(size)));
        offset -= skipped;
        rest = rest.subspan(size);
    }
    chunk = ByteView(inPlaceChunk_).first(kIndexChunkSize - rest.size());
    return S_OK;
}

} // namespace NArchiveLib
