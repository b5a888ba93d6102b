// Every RAR 5 header states its size, so one of a kind that the stock handler does not know can be passed
// over, and one whose size counts more than its fields ends where its size says. The stock handler refuses
// both, so it is shown the volume without such headers, and with those headers cut to their fields.
//
// A link has no data of its own. A symbolic link comes out as a file that holds its target as the archive
// stores it, as it does from other formats, and a hard link as a copy of the item that it names, which lies
// before it.
#include "archivelib/rar5_handler.h"

#include "archivelib/open_callback_relay.h"
#include "archivelib/rar/rar5_format.h"
#include "archivelib/rar/rar_format.h"
#include "archivelib/spliced_stream.h"
#include "archivelib/wrapped_handler.h"
#include "frame/endian.h"
#include "frame/stream_io.h"
#include "platform/text.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

using NDVModule::kItemGood;
using NDVModule::kItemUnavailable;

namespace NArchiveLib {
namespace {

/// The CRC-32 and the longest size that a header may have.
constexpr size_t kLongestStart = sizeof(Le32) + 3;

/// One header of a volume, as it lies there.
struct RawHeader {
    uint64_t size = 0; ///< With its CRC-32 and size.
    ByteView body;     ///< What its size counts; valid until the next read.
};

/// The header at `position`; none if it does not hold together or its CRC-32 is wrong.
HRESULT ReadRawHeader(VolumeBytes& volume, uint64_t position, std::optional<RawHeader>& header)
{
    header.reset();
    ByteView start;
    RETURN_IF_FAILED(volume.Get(position, kLongestStart, start));
    NRar5::FieldReader reader(start.subspan(std::min(start.size(), sizeof(Le32))));
    const auto bodySize = reader.Number();
    if (start.size() < sizeof(Le32) || !bodySize || *bodySize == 0 || *bodySize > NRar5::kLargestHeader)
        return S_OK;
    const uint64_t bodyAt = start.size() - reader.Rest().size();
    if (!FitsWithin(position, bodyAt + *bodySize, volume.Size()))
        return S_OK;
    ByteView whole;
    RETURN_IF_FAILED(volume.Get(position, static_cast<size_t>(bodyAt + *bodySize), whole));
    if (NRar::Checksum(whole.subspan(sizeof(Le32))) != *RecordAt<Le32>(whole))
        return S_OK;
    header = RawHeader{whole.size(), whole.subspan(static_cast<size_t>(bodyAt))};
    return S_OK;
}

/// The bytes that the fields of a header of that kind take. Those behind them count for nothing. All of them
/// when they do not hold together, for the stock handler to judge.
size_t FieldsSize(uint64_t type, ByteView fields)
{
    using NRar5::HeaderType;
    NRar5::FieldReader reader(fields);
    const auto flags = reader.Number();
    bool hold = flags.has_value();
    switch (static_cast<HeaderType>(type)) {
    case HeaderType::Main:
        if (hold && (*flags & NRar5::kMainHasVolumeNumber))
            hold = reader.Number().has_value();
        break;
    case HeaderType::File:
    case HeaderType::Service:
        hold = hold && reader.Number() && reader.Number();
        if (hold && (*flags & NRar5::kFileHasTime))
            hold = reader.Take<Le32>().has_value();
        if (hold && (*flags & NRar5::kFileHasCrc))
            hold = reader.Take<Le32>().has_value();
        hold = hold && reader.Number() && reader.Number() && reader.Text();
        break;
    case HeaderType::End: break;
    default: hold = false;
    }
    return hold ? fields.size() - reader.Rest().size() : fields.size();
}

/// The header with nothing behind its fields, and its CRC-32 made anew.
Bytes CutHeader(const NRar5::BlockStart& block, size_t fieldsSize)
{
    Bytes body;
    NRar5::AppendNumber(body, block.type);
    NRar5::AppendNumber(body, block.flags);
    if (block.flags & NRar5::kHeaderHasExtra)
        NRar5::AppendNumber(body, block.extra.size());
    if (block.flags & NRar5::kHeaderHasData)
        NRar5::AppendNumber(body, block.dataSize);
    Append(body, block.fields.first(fieldsSize));
    Append(body, block.extra);
    Bytes sized;
    NRar5::AppendNumber(sized, body.size());
    Append(sized, body);
    const Le32 crc(NRar::Checksum(sized));
    Bytes header(BytesOf(crc).begin(), BytesOf(crc).end());
    Append(header, sized);
    return header;
}

bool IsKnownHeader(uint64_t type)
{
    return type >= uint64_t(NRar5::HeaderType::Main) && type <= uint64_t(NRar5::HeaderType::End);
}

/// The target of each item's link as it lies in the archive, in the order of the items; the stock handler
/// turns every '\\' into '/', and bytes that are no UTF-8 into others.
class LinkTargets {
public:
    void Add(const NRar5::FileHeader& header)
    {
        if (header.isService)
            return;
        if (targets_.empty() || !header.Has(NRar5::kHeaderSplitBefore))
            targets_.emplace_back();
        if (header.redirection)
            targets_.back() = header.redirection->target;
    }
    void GiveUp() { whole_ = false; }
    void Clear()
    {
        targets_.clear();
        whole_ = true;
    }

    /// None unless every header could be read.
    std::optional<std::string> Of(uint32_t index, uint32_t itemCount) const
    {
        return whole_ && targets_.size() == itemCount ? targets_[index] : std::nullopt;
    }

private:
    std::vector<std::optional<std::string>> targets_;
    bool whole_ = true;
};

/// The volume as the stock handler takes it; null when it takes it as it is. Encrypted headers, and a volume
/// that does not begin with the marker, are left to the stock handler.
HRESULT TidyVolume(const ComPtr<IInStream>& volume, ComPtr<IInStream>& tidied, LinkTargets& links)
{
    tidied.Reset();
    uint64_t volumeSize = 0;
    RETURN_IF_FAILED(GetStreamSize(*volume, volumeSize));
    std::array<uint8_t, NRar5::kMarker.size()> marker{};
    if (volumeSize >= marker.size())
        RETURN_IF_FAILED(PeekAt(*volume, 0, marker));
    if (marker != NRar5::kMarker) {
        links.GiveUp();
        return S_OK;
    }

    std::vector<Piece> pieces;
    uint64_t kept = 0; ///< The volume before this is in the pieces.
    bool changed = false;
    bool ended = false;
    VolumeBytes bytes(*volume, volumeSize);
    const auto keepUpTo = [&](uint64_t end) {
        if (end > kept)
            pieces.push_back({kept, end - kept, {}});
        kept = end;
    };
    uint64_t position = marker.size();
    while (position < volumeSize) {
        std::optional<RawHeader> header;
        RETURN_IF_FAILED(ReadRawHeader(bytes, position, header));
        const auto block = header ? NRar5::ParseBlockStart(header->body) : std::nullopt;
        if (!block || block->type == uint64_t(NRar5::HeaderType::Encryption))
            break;
        if (block->type == uint64_t(NRar5::HeaderType::File) ||
            block->type == uint64_t(NRar5::HeaderType::Service)) {
            if (const auto file = NRar5::ParseFileHeader(*block))
                links.Add(*file);
            else
                break;
        }
        const uint64_t next =
            position + header->size + std::min(block->dataSize, volumeSize - position - header->size);
        if (!IsKnownHeader(block->type)) {
            keepUpTo(position);
            kept = next;
            changed = true;
        } else if (const size_t fieldsSize = FieldsSize(block->type, block->fields);
                   fieldsSize < block->fields.size()) {
            keepUpTo(position);
            Bytes cut = CutHeader(*block, fieldsSize);
            pieces.push_back({0, cut.size(), std::move(cut)});
            kept = position + header->size;
            changed = true;
        }
        position = next;
        if (block->type == uint64_t(NRar5::HeaderType::End)) {
            ended = true;
            break;
        }
    }
    // Headers of items may follow those that could not be read.
    if (!ended)
        links.GiveUp();
    if (!changed)
        return S_OK;
    keepUpTo(volumeSize);
    tidied = MakeObject<SplicedStream>(volume, std::move(pieces));
    return S_OK;
}

/// Passes every call on, but shows the stock handler each later volume as `TidyVolume` makes it.
class TidyingCallback final : public OpenCallbackRelay {
public:
    TidyingCallback(IArchiveOpenCallback& callback, LinkTargets& links)
        : OpenCallbackRelay(callback), links_(links)
    {
    }

private:
    HRESULT Opened(const wchar_t*, ComPtr<IInStream>& volume) override
    {
        ComPtr<IInStream> tidied;
        RETURN_IF_FAILED(TidyVolume(volume, tidied, links_));
        if (tidied)
            volume = std::move(tidied);
        return S_OK;
    }

    LinkTargets& links_;
};

/// Passes every call on, but the stock handler's item is the link's to the caller.
class LinkCallback final : public LibraryObject<IArchiveExtractCallback, ICryptoGetTextPassword> {
public:
    LinkCallback(IArchiveExtractCallback& caller, uint32_t link)
        : caller_(&caller), passwords_(TryQuery<ICryptoGetTextPassword>(&caller)), link_(link)
    {
    }

    HRESULT SetTotal(uint64_t total) noexcept override { return caller_->SetTotal(total); }
    HRESULT SetCompleted(const uint64_t* completed) noexcept override
    {
        return caller_->SetCompleted(completed);
    }
    HRESULT GetStream(uint32_t, ISequentialOutStream** out, int32_t askMode) noexcept override
    {
        return caller_->GetStream(link_, out, askMode);
    }
    HRESULT PrepareOperation(int32_t askMode) noexcept override { return caller_->PrepareOperation(askMode); }
    HRESULT SetOperationResult(int32_t result) noexcept override
    {
        return caller_->SetOperationResult(result);
    }
    HRESULT CryptoGetTextPassword(BSTR* password) noexcept override
    {
        return passwords_ ? passwords_->CryptoGetTextPassword(password) : E_ABORT;
    }

private:
    const ComPtr<IArchiveExtractCallback> caller_;
    const ComPtr<ICryptoGetTextPassword> passwords_;
    const uint32_t link_;
};

std::wstring PathText(const PropVariant& value)
{
    std::wstring path(value.Text().value_or(L""));
    std::ranges::replace(path, L'\\', L'/');
    return path;
}

class Rar5Handler final : public WrappedHandler<> {
public:
    using WrappedHandler::WrappedHandler;

    HRESULT Open(IInStream* stream, const uint64_t* maxStartOffset,
                 IArchiveOpenCallback* callback) noexcept override
    {
        if (!stream)
            return Inner().Open(stream, maxStartOffset, callback);
        return Guarded([&] {
            ComPtr<IInStream> tidied;
            links_.Clear();
            namedItems_.reset();
            RETURN_IF_FAILED(TidyVolume(ComPtr<IInStream>(stream), tidied, links_));
            if (tidied)
                RETURN_IF_FAILED(SeekTo(*tidied, 0));
            const ComPtr<IArchiveOpenCallback> relay =
                callback ? MakeObject<TidyingCallback>(*callback, links_) : ComPtr<IArchiveOpenCallback>();
            return Inner().Open(tidied ? tidied.Get() : stream, maxStartOffset, relay.Get());
        });
    }

    HRESULT Close() noexcept override
    {
        namedItems_.reset();
        return Inner().Close();
    }

    HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                    IArchiveExtractCallback* callback) noexcept override
    {
        uint32_t itemCount = 0;
        if (!callback || Failed(Inner().GetNumberOfItems(&itemCount)))
            return Inner().Extract(indices, count, testMode, callback);
        return Guarded([&] {
            std::vector<uint32_t> wanted;
            if (count == kAllItems) {
                wanted.resize(itemCount);
                std::iota(wanted.begin(), wanted.end(), 0u);
            } else if (indices) {
                wanted.assign(indices, indices + count);
            }
            if (std::ranges::none_of(wanted, [&](uint32_t index) { return IsLink(index); }))
                return Inner().Extract(indices, count, testMode, callback);
            return ExtractWithLinks(wanted, testMode, *callback);
        });
    }

private:
    LinkTargets links_;
    /// For each hard link, the item that it names: the last before it of that path that holds data. Found
    /// once, when a link is first extracted.
    std::optional<std::vector<std::optional<uint32_t>>> namedItems_;

    bool IsLink(uint32_t index) const
    {
        return !PathText(ItemProperty(Inner(), index, kpidSymLink)).empty() ||
               !PathText(ItemProperty(Inner(), index, kpidHardLink)).empty();
    }

    /// Runs of other items go to the stock handler as they are, so that a solid stream is decoded once.
    HRESULT ExtractWithLinks(std::span<const uint32_t> wanted, int32_t testMode,
                             IArchiveExtractCallback& callback)
    {
        for (auto run = wanted.begin(); run != wanted.end();) {
            const auto end = std::find_if(run, wanted.end(), [&](uint32_t index) { return IsLink(index); });
            if (end != run) {
                RETURN_IF_FAILED(
                    Inner().Extract(&*run, static_cast<uint32_t>(end - run), testMode, &callback));
                run = end;
            } else {
                RETURN_IF_FAILED(ExtractLink(*run, testMode, callback));
                ++run;
            }
        }
        return S_OK;
    }

    HRESULT ExtractLink(uint32_t link, int32_t testMode, IArchiveExtractCallback& callback)
    {
        const int32_t askMode = testMode ? kAskTest : kAskExtract;
        if (const PropVariant target = ItemProperty(Inner(), link, kpidSymLink);
            !target.Text().value_or(L"").empty()) {
            uint32_t itemCount = 0;
            RETURN_IF_FAILED(Inner().GetNumberOfItems(&itemCount));
            const auto stored = links_.Of(link, itemCount);
            return GiveData(link, askMode,
                            stored ? *stored : NPlatform::ToUtf8(NPlatform::FromWide(*target.Text())),
                            callback);
        }

        RETURN_IF_FAILED(FindNamedItems());
        if (const auto named = link < namedItems_->size() ? (*namedItems_)[link] : std::nullopt) {
            const auto relay = MakeObject<LinkCallback>(callback, link);
            return Inner().Extract(&*named, 1, testMode, relay.Get());
        }
        // The engine names the target to the user.
        return GiveResult(link, askMode, kItemUnavailable, callback);
    }

    HRESULT FindNamedItems()
    {
        if (namedItems_)
            return S_OK;
        uint32_t itemCount = 0;
        RETURN_IF_FAILED(Inner().GetNumberOfItems(&itemCount));
        std::vector<std::optional<uint32_t>> named(itemCount);
        std::unordered_map<std::wstring, uint32_t> lastOfPath;
        for (uint32_t index = 0; index < itemCount; ++index) {
            if (const std::wstring target = PathText(ItemProperty(Inner(), index, kpidHardLink));
                !target.empty()) {
                if (const auto found = lastOfPath.find(target); found != lastOfPath.end())
                    named[index] = found->second;
            } else if (!IsLink(index) && !ItemProperty(Inner(), index, kpidIsDir).Bool().value_or(false)) {
                lastOfPath.insert_or_assign(PathText(ItemProperty(Inner(), index, kpidPath)), index);
            }
        }
        namedItems_ = std::move(named);
        return S_OK;
    }

    static HRESULT GiveData(uint32_t index, int32_t askMode, std::string_view data,
                            IArchiveExtractCallback& callback)
    {
        ComPtr<ISequentialOutStream> stream;
        RETURN_IF_FAILED(callback.GetStream(index, stream.Put(), askMode));
        RETURN_IF_FAILED(callback.PrepareOperation(askMode));
        if (stream) {
            const HRESULT status = WriteAll(*stream, BytesOf(data));
            if (status != S_OK)
                return status;
        }
        stream.Reset();
        return callback.SetOperationResult(kItemGood);
    }

    static HRESULT GiveResult(uint32_t index, int32_t askMode, int32_t result,
                              IArchiveExtractCallback& callback)
    {
        ComPtr<ISequentialOutStream> stream;
        RETURN_IF_FAILED(callback.GetStream(index, stream.Put(), askMode));
        RETURN_IF_FAILED(callback.PrepareOperation(askMode));
        stream.Reset();
        return callback.SetOperationResult(result);
    }
};

} // namespace

HRESULT CreateRar5Handler(const StockLibrary& stock, ComPtr<IInArchive>& handler)
{
    ComPtr<IInArchive> inner;
    RETURN_IF_FAILED(stock.CreateHandler(kStockRar5Format, inner));
    handler = MakeObject<Rar5Handler>(inner);
    return S_OK;
}

} // namespace NArchiveLib
