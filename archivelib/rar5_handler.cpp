// Every RAR 5 header states its size, so one of a kind that the stock handler does not know can be passed
// over, and one whose size counts more than its fields ends where its size says. The stock handler refuses
// both, so it is shown the volume without such headers, and with those headers cut to their fields.
//
// A link has no data of its own. A symbolic link or a junction comes out as a file that holds its target as
// the archive stores it, as it does from other formats, even one to a folder; a hard link or a copy comes out
// with the bytes of the item that it names, which lies before it, and one that names another link takes what
// that gives. Its size is that of what it gives, whatever its header says.
#include "archivelib/rar5_handler.h"

#include "archivelib/index/spool.h"
#include "archivelib/open_callback_relay.h"
#include "archivelib/rar/rar5_format.h"
#include "archivelib/rar/rar_format.h"
#include "archivelib/spliced_stream.h"
#include "archivelib/wrapped_handler.h"
#include "frame/endian.h"
#include "frame/stream_io.h"
#include "platform/text.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <ranges>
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

/// How an item's header redirects it, as the archive stores it.
struct StoredItem {
    uint64_t redirection = 0; ///< None, or one of `RedirectionType`.
    std::string target;       ///< As it lies in the archive: the stock handler turns every '\\' into '/'.
    bool sizeUnknown = false;
    bool isFolder = false;
};

enum RedirectionType : uint64_t {
    kUnixLink = 1,
    kWindowsLink = 2,
    kJunction = 3,
    kHardLink = 4,
    kFileCopy = 5,
};

/// What the headers say of each item, in the order of the items.
class StoredItems {
public:
    void Add(const NRar5::FileHeader& header)
    {
        if (header.isService)
            return;
        if (items_.empty() || !header.Has(NRar5::kHeaderSplitBefore)) {
            items_.push_back({.sizeUnknown = header.Has(NRar5::kFileSizeUnknown),
                              .isFolder = header.Has(NRar5::kFileIsFolder)});
            nameStarts_.push_back(names_.size());
            names_ += header.name;
        }
        if (header.redirection) {
            items_.back().redirection = header.redirection->type;
            items_.back().target = header.redirection->target;
        }
    }
    void GiveUp() { whole_ = false; }
    void Clear()
    {
        items_.clear();
        names_.clear();
        nameStarts_.clear();
        whole_ = true;
    }

    /// Its path as it lies in the archive, of an item of `All`.
    std::string_view NameOf(uint32_t index) const
    {
        const size_t end = index + 1 < nameStarts_.size() ? nameStarts_[index + 1] : names_.size();
        return std::string_view(names_).substr(nameStarts_[index], end - nameStarts_[index]);
    }

    /// None unless every header could be read.
    std::optional<std::span<const StoredItem>> All(uint32_t itemCount) const
    {
        if (!whole_ || items_.size() != itemCount)
            return std::nullopt;
        return items_;
    }

private:
    std::vector<StoredItem> items_;
    std::string names_; ///< Of all items, one after the other.
    std::vector<size_t> nameStarts_;
    bool whole_ = true;
};

/// Lets a map of texts be searched by a view.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

/// With '/' between names, as the stock handler gives paths.
std::string& Slashed(std::string& path)
{
    std::ranges::replace(path, '\\', '/');
    return path;
}

/// The volume as the stock handler takes it; null when it takes it as it is. Encrypted headers, and a volume
/// that does not begin with the marker, are left to the stock handler.
HRESULT TidyVolume(const ComPtr<IInStream>& volume, ComPtr<IInStream>& tidied, StoredItems& links)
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
    TidyingCallback(IArchiveOpenCallback& callback, StoredItems& links)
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

    StoredItems& links_;
};

enum class LinkKind : uint8_t {
    None,
    Symbolic, ///< Gives its target.
    Named,    ///< A hard link or a copy: gives the bytes of the item that it names.
};

/// What an item is, as our side of the handler sees it.
struct ItemLink {
    LinkKind kind = LinkKind::None;
    bool sizeUnknown = false;
    std::string target; ///< Of a symbolic link: the bytes that it gives.
    std::string named;  ///< Of a hard link or a copy, with '/' between names.
    bool isCopy = false;
    /// Of a hard link or a copy: the item whose bytes it gives, which is no hard link or copy. None when the
    /// archive does not hold it before the link, or it is not known.
    std::optional<uint32_t> end;
};

/// An item of the stock handler's, and one of the caller's items that takes its bytes.
struct Taking {
    uint32_t stock;
    uint32_t taker;
};

/// Keeps what passes to the caller's stream for the other items that take the same bytes: in memory up to a
/// limit, and beyond it in a spool in the temporary folder. Without a spool it keeps nothing.
class TeeStream final : public LibraryObject<ISequentialOutStream> {
public:
    TeeStream(ComPtr<ISequentialOutStream> caller, size_t limit) : caller_(std::move(caller)), limit_(limit)
    {
    }

    bool Overflowed() const { return overflowed_; }

    HRESULT Write(const void* data, uint32_t size, uint32_t* done) noexcept override
    {
        SetOptional(done, 0);
        uint32_t taken = size;
        if (caller_) {
            const HRESULT status = caller_->Write(data, size, &taken);
            if (status != S_OK)
                return status;
        }
        return Guarded([&] {
            if (!overflowed_ && Failed(Keep(ByteView(static_cast<const uint8_t*>(data), taken))))
                Overflow();
            SetOptional(done, taken);
            return S_OK;
        });
    }

    /// Writes what it kept to `stream`.
    HRESULT GiveKept(ISequentialOutStream& stream)
    {
        if (!spool_)
            return WriteAll(stream, kept_);
        // The last chunk, shorter than the others, is still in memory.
        Bytes chunk(kIndexChunkSize);
        for (uint64_t number = 0; number < spool_->ChunkCount(); ++number) {
            RETURN_IF_FAILED(spool_->Read(number, chunk));
            const HRESULT status = WriteAll(stream, chunk);
            if (status != S_OK)
                return status;
        }
        return WriteAll(stream, kept_);
    }

private:
    HRESULT Keep(ByteView data)
    {
        if (!spool_ && kept_.size() + data.size() <= limit_) {
            Append(kept_, data);
            return S_OK;
        }
        if (!spool_)
            RETURN_IF_FAILED(Spool::Create(spool_));
        Append(kept_, data);
        size_t sealed = 0;
        for (; kept_.size() - sealed >= kIndexChunkSize; sealed += kIndexChunkSize)
            RETURN_IF_FAILED(spool_->Append(ByteView(kept_).subspan(sealed, kIndexChunkSize)));
        kept_.erase(kept_.begin(), kept_.begin() + static_cast<ptrdiff_t>(sealed));
        return S_OK;
    }

    /// The takers wait for a pass of their own.
    void Overflow()
    {
        overflowed_ = true;
        spool_.reset();
        Bytes().swap(kept_);
    }

    const ComPtr<ISequentialOutStream> caller_;
    const size_t limit_;
    Bytes kept_; ///< All, or what follows the spool's chunks.
    std::optional<Spool> spool_;
    bool overflowed_ = false;
};

/// Counts what an item gives.
class CountingStream final : public LibraryObject<ISequentialOutStream> {
public:
    explicit CountingStream(uint64_t& count) : count_(count) {}

    HRESULT Write(const void*, uint32_t size, uint32_t* done) noexcept override
    {
        count_ += size;
        SetOptional(done, size);
        return S_OK;
    }

private:
    uint64_t& count_;
};

/// Measures each item that it is given, and passes nothing on.
class MeasuringCallback final : public LibraryObject<IArchiveExtractCallback> {
public:
    explicit MeasuringCallback(std::unordered_map<uint32_t, uint64_t>& sizes) : sizes_(sizes) {}

    HRESULT SetTotal(uint64_t) noexcept override { return S_OK; }
    HRESULT SetCompleted(const uint64_t*) noexcept override { return S_OK; }
    HRESULT GetStream(uint32_t index, ISequentialOutStream** out, int32_t askMode) noexcept override
    {
        *out = nullptr;
        const auto size = sizes_.find(index);
        if (askMode == kAskSkip || size == sizes_.end())
            return S_OK;
        return Guarded([&] {
            size->second = 0;
            *out = MakeObject<CountingStream>(size->second).Detach();
            return S_OK;
        });
    }
    HRESULT PrepareOperation(int32_t) noexcept override { return S_OK; }
    HRESULT SetOperationResult(int32_t) noexcept override { return S_OK; }

private:
    std::unordered_map<uint32_t, uint64_t>& sizes_;
};

/// Gives each item of the stock handler's to the caller's items that take its bytes, and those that take no
/// stock item's bytes between them; an item that the stock handler decodes only on its way gives nothing.
class DispatchingCallback final : public LibraryObject<IArchiveExtractCallback, ICryptoGetTextPassword> {
public:
    /// Bytes that the other takers of an item's bytes are given from memory. Beyond this they are given them
    /// from a spool, and without one they wait for a pass of their own.
    static constexpr size_t kKeptLimit = 64 * MiB;

    /// `own` gives, for an item of the caller's, what it takes when it takes no stock item's bytes.
    using OwnItem = std::function<HRESULT(uint32_t item, int32_t askMode, IArchiveExtractCallback&)>;

    /// `takings` in the order of the stock items, and of the caller's for each.
    DispatchingCallback(IArchiveExtractCallback& caller, std::vector<Taking> takings,
                        std::vector<uint32_t> own, int32_t testMode, OwnItem giveOwn)
        : caller_(&caller), passwords_(TryQuery<ICryptoGetTextPassword>(&caller)),
          takings_(std::move(takings)), own_(std::move(own)), askMode_(testMode ? kAskTest : kAskExtract),
          giveOwn_(std::move(giveOwn))
    {
        std::ranges::sort(own_);
    }

    /// The takers that are left over, each with the stock item whose bytes it takes.
    std::vector<std::pair<uint32_t, uint32_t>>& Waiting() { return waiting_; }

    /// Gives the items of our own that lie before `index`, or all that are left.
    HRESULT GiveOwnBefore(uint32_t index = ~uint32_t{0})
    {
        for (; nextOwn_ < own_.size() && own_[nextOwn_] < index; ++nextOwn_)
            RETURN_IF_FAILED(giveOwn_(own_[nextOwn_], askMode_, *caller_));
        return S_OK;
    }

    HRESULT SetTotal(uint64_t total) noexcept override { return caller_->SetTotal(total); }
    HRESULT SetCompleted(const uint64_t* completed) noexcept override
    {
        return caller_->SetCompleted(completed);
    }

    HRESULT GetStream(uint32_t index, ISequentialOutStream** out, int32_t askMode) noexcept override
    {
        *out = nullptr;
        tee_.Reset();
        current_ = std::ranges::equal_range(takings_, index, {}, &Taking::stock);
        if (current_.empty())
            return S_OK;
        return Guarded([&] {
            RETURN_IF_FAILED(GiveOwnBefore(current_.front().taker));
            ComPtr<ISequentialOutStream> stream;
            const HRESULT status = caller_->GetStream(current_.front().taker, stream.Put(), askMode);
            if (status < 0)
                return status;
            itemAskMode_ = askMode;
            if (current_.size() == 1) {
                *out = stream.Detach();
                return S_OK;
            }
            tee_ = MakeObject<TeeStream>(std::move(stream), kKeptLimit);
            *out = ComPtr<ISequentialOutStream>(tee_).Detach();
            return S_OK;
        });
    }

    HRESULT PrepareOperation(int32_t askMode) noexcept override
    {
        return current_.empty() ? S_OK : caller_->PrepareOperation(askMode);
    }

    HRESULT SetOperationResult(int32_t result) noexcept override
    {
        if (current_.empty())
            return S_OK;
        const auto item = std::exchange(current_, {});
        const ComPtr<TeeStream> tee = std::move(tee_);
        RETURN_IF_FAILED(caller_->SetOperationResult(result));
        return Guarded([&] {
            for (const auto [stock, taker] : item | std::views::drop(1)) {
                if (!tee || tee->Overflowed()) {
                    waiting_.emplace_back(taker, stock);
                    continue;
                }
                ComPtr<ISequentialOutStream> stream;
                RETURN_IF_FAILED(caller_->GetStream(taker, stream.Put(), itemAskMode_));
                RETURN_IF_FAILED(caller_->PrepareOperation(itemAskMode_));
                if (stream && result == kItemGood) {
                    const HRESULT status = tee->GiveKept(*stream);
                    if (status != S_OK)
                        return status;
                }
                stream.Reset();
                RETURN_IF_FAILED(caller_->SetOperationResult(result));
            }
            return S_OK;
        });
    }

    HRESULT CryptoGetTextPassword(BSTR* password) noexcept override
    {
        return passwords_ ? passwords_->CryptoGetTextPassword(password) : E_ABORT;
    }

private:
    const ComPtr<IArchiveExtractCallback> caller_;
    const ComPtr<ICryptoGetTextPassword> passwords_;
    const std::vector<Taking> takings_;
    std::vector<uint32_t> own_;
    size_t nextOwn_ = 0;
    const int32_t askMode_;
    const OwnItem giveOwn_;
    std::ranges::subrange<std::vector<Taking>::const_iterator> current_;
    int32_t itemAskMode_ = kAskExtract;
    ComPtr<TeeStream> tee_;
    std::vector<std::pair<uint32_t, uint32_t>> waiting_;
};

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
            Forget();
            RETURN_IF_FAILED(TidyVolume(ComPtr<IInStream>(stream), tidied, stored_));
            if (tidied)
                RETURN_IF_FAILED(SeekTo(*tidied, 0));
            const ComPtr<IArchiveOpenCallback> relay =
                callback ? MakeObject<TidyingCallback>(*callback, stored_) : ComPtr<IArchiveOpenCallback>();
            return Inner().Open(tidied ? tidied.Get() : stream, maxStartOffset, relay.Get());
        });
    }

    HRESULT Close() noexcept override
    {
        Forget();
        return Inner().Close();
    }

    /// A link's size, and a size that the header leaves unknown, are those of the bytes that the item gives.
    HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) noexcept override
    {
        if (id != kpidSize && id != kpidIsDir && id != kpidHardLink && id != kpidCopyLink)
            return Inner().GetProperty(index, id, value);
        return Guarded([&] {
            const std::vector<ItemLink>* items = nullptr;
            RETURN_IF_FAILED(Items(items));
            if (index >= items->size())
                return Inner().GetProperty(index, id, value);
            const ItemLink& item = (*items)[index];
            switch (id) {
            case kpidSize: return SizeOf(index, *items, value);
            // A link to a folder is a file that holds its target, as other links are.
            case kpidIsDir:
                return item.kind == LinkKind::Symbolic ? Answer(value, false)
                                                       : Inner().GetProperty(index, id, value);
            // A copy is told apart from a hard link, for the messages that name what it names.
            default:
                return item.kind == LinkKind::Named && item.isCopy == (id == kpidCopyLink)
                           ? Answer(value, NPlatform::ToWide(NPlatform::FromUtf8(item.named)))
                           : Inner().GetProperty(index, id, value);
            }
        });
    }

    HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                    IArchiveExtractCallback* callback) noexcept override
    {
        uint32_t itemCount = 0;
        if (!callback || Failed(Inner().GetNumberOfItems(&itemCount)))
            return Inner().Extract(indices, count, testMode, callback);
        return Guarded([&] {
            const std::vector<ItemLink>* items = nullptr;
            RETURN_IF_FAILED(Items(items));
            // Measured first, since a caller may ask for sizes while the stock handler extracts.
            RETURN_IF_FAILED(MeasureUnknownSizes(*items));
            std::vector<uint32_t> wanted;
            if (count == kAllItems) {
                wanted.resize(itemCount);
                std::iota(wanted.begin(), wanted.end(), 0u);
            } else if (indices) {
                wanted.assign(indices, indices + count);
            }
            if (std::ranges::any_of(wanted, [&](uint32_t index) { return index >= itemCount; }))
                return E_INVALIDARG;
            if (std::ranges::none_of(wanted,
                                     [&](uint32_t index) { return (*items)[index].kind != LinkKind::None; }))
                return Inner().Extract(indices, count, testMode, callback);
            return ExtractWithLinks(*items, wanted, testMode, *callback);
        });
    }

private:
    StoredItems stored_;
    std::optional<std::vector<ItemLink>> items_;
    std::optional<std::unordered_map<uint32_t, uint64_t>> measured_;

    void Forget()
    {
        stored_.Clear();
        items_.reset();
        measured_.reset();
    }

    /// A path that the stock handler gives, in UTF-8 with '/' between names.
    std::string PathOf(uint32_t index, PROPID id) const
    {
        std::string path =
            NPlatform::ToUtf8(NPlatform::FromWide(ItemProperty(Inner(), index, id).Text().value_or(L"")));
        return std::move(Slashed(path));
    }

    /// Found once, when they are first needed.
    HRESULT Items(const std::vector<ItemLink>*& items)
    {
        if (!items_) {
            uint32_t itemCount = 0;
            RETURN_IF_FAILED(Inner().GetNumberOfItems(&itemCount));
            items_ = ItemsOf(itemCount);
        }
        items = &*items_;
        return S_OK;
    }

    std::vector<ItemLink> ItemsOf(uint32_t itemCount) const
    {
        std::vector<ItemLink> items(itemCount);
        if (const auto stored = stored_.All(itemCount)) {
            for (uint32_t index = 0; index < itemCount; ++index) {
                const StoredItem& each = (*stored)[index];
                ItemLink& item = items[index];
                item.sizeUnknown = each.sizeUnknown;
                switch (each.redirection) {
                case kUnixLink:
                case kWindowsLink:
                case kJunction:
                    item.kind = LinkKind::Symbolic;
                    item.target = each.target;
                    break;
                case kHardLink:
                case kFileCopy:
                    item.kind = LinkKind::Named;
                    item.named = each.target;
                    item.isCopy = each.redirection == kFileCopy;
                    Slashed(item.named);
                    break;
                default: break;
                }
            }
        } else {
            // Not every header could be read: the stock handler tells what it knows.
            for (uint32_t index = 0; index < itemCount; ++index) {
                ItemLink& item = items[index];
                if (const PropVariant target = ItemProperty(Inner(), index, kpidSymLink);
                    !target.Text().value_or(L"").empty()) {
                    item.kind = LinkKind::Symbolic;
                    item.target = NPlatform::ToUtf8(NPlatform::FromWide(*target.Text()));
                } else if (std::string named = PathOf(index, kpidHardLink); !named.empty()) {
                    item.kind = LinkKind::Named;
                    item.named = std::move(named);
                } else if (named = PathOf(index, kpidCopyLink); !named.empty()) {
                    item.kind = LinkKind::Named;
                    item.named = std::move(named);
                    item.isCopy = true;
                }
            }
        }
        if (std::ranges::none_of(items, [](const ItemLink& item) { return item.kind == LinkKind::Named; }))
            return items;
        // Each names the last item of that path before it; one that names a hard link or a copy gives what
        // that gives. Only the paths that links name are kept.
        std::unordered_map<std::string, std::optional<uint32_t>, TextHash, std::equal_to<>> lastOfPath;
        for (const ItemLink& item : items)
            if (item.kind == LinkKind::Named)
                lastOfPath.try_emplace(item.named);
        const auto stored = stored_.All(itemCount);
        std::string path;
        for (uint32_t index = 0; index < itemCount; ++index) {
            ItemLink& item = items[index];
            if (item.kind == LinkKind::Named) {
                if (const std::optional<uint32_t> found = lastOfPath.find(item.named)->second)
                    item.end = items[*found].kind == LinkKind::Named ? items[*found].end : *found;
            }
            if (stored)
                path.assign(stored_.NameOf(index));
            else
                path = PathOf(index, kpidPath);
            const auto named = lastOfPath.find(Slashed(path));
            if (named == lastOfPath.end())
                continue;
            if (item.kind == LinkKind::Symbolic ||
                (stored ? !(*stored)[index].isFolder
                        : !ItemProperty(Inner(), index, kpidIsDir).Bool().value_or(false)))
                named->second = index;
        }
        return items;
    }

    /// The stock handler does not know the size of an item whose header leaves it unknown until it has
    /// decoded it, so each such item is decoded once, all in one pass.
    HRESULT MeasureUnknownSizes(const std::vector<ItemLink>& items)
    {
        if (measured_)
            return S_OK;
        std::unordered_map<uint32_t, uint64_t> sizes;
        std::vector<uint32_t> unknown;
        for (uint32_t index = 0; index < items.size(); ++index) {
            if (items[index].sizeUnknown && items[index].kind == LinkKind::None) {
                unknown.push_back(index);
                sizes.emplace(index, 0);
            }
        }
        if (!unknown.empty()) {
            const auto measuring = MakeObject<MeasuringCallback>(sizes);
            std::ignore =
                Inner().Extract(unknown.data(), static_cast<uint32_t>(unknown.size()), 0, measuring.Get());
        }
        measured_ = std::move(sizes);
        return S_OK;
    }

    HRESULT SizeOf(uint32_t index, const std::vector<ItemLink>& items, PROPVARIANT* value)
    {
        if (items[index].kind == LinkKind::Named) {
            if (!items[index].end)
                return Inner().GetProperty(index, kpidSize, value);
            index = *items[index].end;
        }
        const ItemLink& item = items[index];
        if (item.kind == LinkKind::Symbolic)
            return Answer(value, uint64_t{item.target.size()});
        if (item.sizeUnknown) {
            RETURN_IF_FAILED(MeasureUnknownSizes(items));
            return Answer(value, measured_->at(index));
        }
        return Inner().GetProperty(index, kpidSize, value);
    }

    /// One pass of the stock handler gives every item, and every link its bytes.
    HRESULT ExtractWithLinks(const std::vector<ItemLink>& items, std::span<const uint32_t> wanted,
                             int32_t testMode, IArchiveExtractCallback& callback)
    {
        std::vector<Taking> takings;
        std::vector<uint32_t> own;
        for (const uint32_t index : wanted) {
            const ItemLink& item = items[index];
            const std::optional<uint32_t> source = item.kind == LinkKind::None ? index : item.end;
            if (item.kind == LinkKind::Symbolic || !source || items[*source].kind == LinkKind::Symbolic)
                own.push_back(index);
            else
                takings.push_back({*source, index});
        }
        std::ranges::stable_sort(takings, {}, &Taking::stock);
        const auto giveOwn = [&](uint32_t index, int32_t askMode, IArchiveExtractCallback& caller) {
            const ItemLink& item = items[index];
            const std::optional<uint32_t> source = item.kind == LinkKind::Symbolic ? index : item.end;
            // The engine names the target to the user.
            if (!source)
                return GiveResult(index, askMode, kItemUnavailable, caller);
            return GiveData(index, askMode, items[*source].target, caller);
        };

        std::vector<uint32_t> stock;
        for (const Taking& taking : takings)
            if (stock.empty() || stock.back() != taking.stock)
                stock.push_back(taking.stock);
        const auto dispatch =
            MakeObject<DispatchingCallback>(callback, std::move(takings), std::move(own), testMode, giveOwn);
        if (!stock.empty())
            RETURN_IF_FAILED(
                Inner().Extract(stock.data(), static_cast<uint32_t>(stock.size()), testMode, dispatch.Get()));
        RETURN_IF_FAILED(dispatch->GiveOwnBefore());
        for (const auto& [taker, source] : dispatch->Waiting()) {
            const auto alone = MakeObject<DispatchingCallback>(callback, std::vector{Taking{source, taker}},
                                                               std::vector<uint32_t>{}, testMode, giveOwn);
            RETURN_IF_FAILED(Inner().Extract(&source, 1, testMode, alone.Get()));
        }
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
