// A WIM image keeps a reparse point as the file system did: a record whose kind says what it is, and which,
// for a symbolic link or a junction, holds the target twice, once as the system resolves it and once as it is
// shown. The stock handler hands the record out as the item's data and tells no target, and it lists the
// reparse point's unnamed stream, which is empty, as an alternate stream without a name.
#include "archivelib/wim_handler.h"

#include "archivelib/wrapped_handler.h"
#include "frame/bytes.h"
#include "frame/endian.h"
#include "platform/text.h"

#include <cstring>
#include <map>

namespace NArchiveLib {
namespace {

constexpr PROPID kpidIsAltStream = 63;
constexpr PROPID kpidNtReparse = 89;

enum ReparseTag : uint32_t {
    kMountPoint = 0xA0000003,
    kSymbolicLink = 0xA000000C,
    kLinuxSymbolicLink = 0xA000001D,
};

struct ReparseHeader {
    Le32 tag;
    Le16 dataSize;
    Le16 reserved;
};

/// Offsets count from the names' buffer, which follows the flags of a symbolic link and this of a junction.
struct ReparseNames {
    Le16 substituteOffset;
    Le16 substituteSize;
    Le16 printOffset;
    Le16 printSize;
};

std::optional<std::wstring> NameAt(ByteView names, uint32_t offset, uint32_t size)
{
    if (size % 2 != 0 || offset + uint64_t{size} > names.size())
        return std::nullopt;
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), names.data() + offset, size);
    for (char16_t& unit : text)
        unit = Le16(std::bit_cast<Le16>(unit));
    return NPlatform::ToWide(text);
}

/// The name that the record shows, else the one that the system resolves, without its "\??\".
std::optional<std::wstring> TargetOf(ByteView record)
{
    const auto header = RecordAt<ReparseHeader>(record);
    if (!header || sizeof(ReparseHeader) + uint64_t{header->dataSize} > record.size())
        return std::nullopt;
    const ByteView data = record.subspan(sizeof(ReparseHeader), header->dataSize);
    if (header->tag == kLinuxSymbolicLink) {
        if (data.size() <= sizeof(Le32))
            return std::nullopt;
        const ByteView text = data.subspan(sizeof(Le32));
        return NPlatform::ToWide(
            NPlatform::FromUtf8({reinterpret_cast<const char*>(text.data()), text.size()}));
    }
    if (header->tag != kSymbolicLink && header->tag != kMountPoint)
        return std::nullopt;
    const auto names = RecordAt<ReparseNames>(data);
    const size_t start = sizeof(ReparseNames) + (header->tag == kSymbolicLink ? sizeof(Le32) : 0);
    if (!names || data.size() < start)
        return std::nullopt;
    const ByteView buffer = data.subspan(start);
    if (auto shown = NameAt(buffer, names->printOffset, names->printSize); shown && !shown->empty())
        return shown;
    auto resolved = NameAt(buffer, names->substituteOffset, names->substituteSize);
    if (resolved && resolved->starts_with(L"\\??\\"))
        resolved->erase(0, 4);
    return resolved && !resolved->empty() ? resolved : std::nullopt;
}

/// Takes the record of a link, whose data is its target, for the caller to give.
class DroppedData final : public LibraryObject<ISequentialOutStream> {
public:
    HRESULT Write(const void*, uint32_t size, uint32_t* done) noexcept override
    {
        SetOptional(done, size);
        return S_OK;
    }
};

/// Tells the caller the index that it knows, and gives it nothing of a link.
class RenumberingCallback final : public LibraryObject<IArchiveExtractCallback> {
public:
    RenumberingCallback(IArchiveExtractCallback& caller, const std::vector<uint32_t>& outerOf,
                        const std::map<uint32_t, std::wstring>& links)
        : caller_(&caller), outerOf_(outerOf), links_(links)
    {
    }

    HRESULT SetTotal(uint64_t total) noexcept override { return caller_->SetTotal(total); }
    HRESULT SetCompleted(const uint64_t* completed) noexcept override
    {
        return caller_->SetCompleted(completed);
    }
    HRESULT GetStream(uint32_t index, ISequentialOutStream** out, int32_t askMode) noexcept override
    {
        if (index >= outerOf_.size())
            return E_INVALIDARG;
        RETURN_IF_FAILED(caller_->GetStream(outerOf_[index], out, askMode));
        if (*out && links_.contains(index)) {
            (*out)->Release();
            *out = MakeObject<DroppedData>().Detach();
        }
        return S_OK;
    }
    HRESULT PrepareOperation(int32_t askMode) noexcept override { return caller_->PrepareOperation(askMode); }
    HRESULT SetOperationResult(int32_t result) noexcept override
    {
        return caller_->SetOperationResult(result);
    }

private:
    const ComPtr<IArchiveExtractCallback> caller_;
    const std::vector<uint32_t>& outerOf_;
    const std::map<uint32_t, std::wstring>& links_;
};

class WimHandler final : public WrappedHandler<IArchiveGetRawProps> {
public:
    WimHandler(ComPtr<IInArchive> inner)
        : WrappedHandler(inner), raw_(TryQuery<IArchiveGetRawProps>(inner.Get()))
    {
    }

    HRESULT Open(IInStream* stream, const uint64_t* maxStartOffset,
                 IArchiveOpenCallback* callback) noexcept override
    {
        innerOf_.clear();
        outerOf_.clear();
        targets_.clear();
        const HRESULT status = Inner().Open(stream, maxStartOffset, callback);
        if (status != S_OK)
            return status;
        return Guarded([&] { return Survey(); });
    }

    HRESULT Close() noexcept override
    {
        innerOf_.clear();
        outerOf_.clear();
        targets_.clear();
        return Inner().Close();
    }

    HRESULT GetNumberOfItems(uint32_t* count) noexcept override
    {
        *count = static_cast<uint32_t>(innerOf_.size());
        return S_OK;
    }

    HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) noexcept override
    {
        if (index >= innerOf_.size())
            return E_INVALIDARG;
        // A link has no data of its own, as in other formats, and one to a folder is no folder itself.
        if (const auto target = targets_.find(innerOf_[index]); target != targets_.end()) {
            if (id == kpidSymLink)
                return Answer(value, std::wstring_view(target->second));
            if (id == kpidSize)
                return Answer(value, uint64_t{0});
            if (id == kpidIsDir)
                return Answer(value, false);
            if (id == kpidAttrib) {
                RETURN_IF_FAILED(Inner().GetProperty(innerOf_[index], id, value));
                if (value->vt == VT_UI4)
                    value->ulVal &= ~FILE_ATTRIBUTE_DIRECTORY;
                return S_OK;
            }
        }
        return Inner().GetProperty(innerOf_[index], id, value);
    }

    HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                    IArchiveExtractCallback* callback) noexcept override
    {
        if (!callback)
            return E_INVALIDARG;
        return Guarded([&] {
            std::vector<uint32_t> inner;
            if (count == kAllItems) {
                inner = innerOf_;
            } else if (indices) {
                inner.reserve(count);
                for (uint32_t index : std::span(indices, count)) {
                    if (index >= innerOf_.size())
                        return E_INVALIDARG;
                    inner.push_back(innerOf_[index]);
                }
            }
            const auto relay = MakeObject<RenumberingCallback>(*callback, outerOf_, targets_);
            return Inner().Extract(inner.data(), static_cast<uint32_t>(inner.size()), testMode, relay.Get());
        });
    }

    HRESULT GetParent(uint32_t index, uint32_t* parent, uint32_t* parentType) noexcept override
    {
        if (!raw_ || index >= innerOf_.size())
            return E_NOTIMPL;
        RETURN_IF_FAILED(raw_->GetParent(innerOf_[index], parent, parentType));
        if (*parent < outerOf_.size())
            *parent = outerOf_[*parent];
        return S_OK;
    }
    HRESULT GetRawProp(uint32_t index, PROPID id, const void** data, uint32_t* size,
                       uint32_t* type) noexcept override
    {
        if (!raw_ || index >= innerOf_.size())
            return E_NOTIMPL;
        return raw_->GetRawProp(innerOf_[index], id, data, size, type);
    }
    HRESULT GetNumRawProps(uint32_t* count) noexcept override
    {
        return raw_ ? raw_->GetNumRawProps(count) : E_NOTIMPL;
    }
    HRESULT GetRawPropInfo(uint32_t index, BSTR* name, PROPID* id) noexcept override
    {
        return raw_ ? raw_->GetRawPropInfo(index, name, id) : E_NOTIMPL;
    }

private:
    /// An empty alternate stream without a name is the item's own data, which it lists itself.
    bool IsUnnamedStream(uint32_t index) const
    {
        if (!ItemProperty(Inner(), index, kpidIsAltStream).Bool().value_or(false) ||
            ItemProperty(Inner(), index, kpidSize).Number().value_or(0) != 0)
            return false;
        const PropVariant path = ItemProperty(Inner(), index, kpidPath);
        return path.Text().value_or(L"").ends_with(L':');
    }

    HRESULT Survey()
    {
        uint32_t count = 0;
        RETURN_IF_FAILED(Inner().GetNumberOfItems(&count));
        outerOf_.assign(count, kAllItems);
        for (uint32_t index = 0; index < count; ++index) {
            if (!IsUnnamedStream(index)) {
                outerOf_[index] = static_cast<uint32_t>(innerOf_.size());
                innerOf_.push_back(index);
            }
            if (const auto target = RecordedTarget(index))
                targets_.emplace(index, *target);
        }
        return S_OK;
    }

    std::optional<std::wstring> RecordedTarget(uint32_t index) const
    {
        const void* data = nullptr;
        uint32_t size = 0;
        uint32_t type = 0;
        if (!raw_ || Failed(raw_->GetRawProp(index, kpidNtReparse, &data, &size, &type)) || !data)
            return std::nullopt;
        return TargetOf(BytesAt(data, size));
    }

    const ComPtr<IArchiveGetRawProps> raw_;
    std::vector<uint32_t> innerOf_;
    std::vector<uint32_t> outerOf_; ///< kAllItems for an item that is not shown.
    std::map<uint32_t, std::wstring> targets_;
};

} // namespace

HRESULT CreateWimHandler(const StockLibrary& stock, ComPtr<IInArchive>& handler)
{
    ComPtr<IInArchive> inner;
    RETURN_IF_FAILED(stock.CreateHandler(kStockWimFormat, inner));
    handler = MakeObject<WimHandler>(inner);
    return S_OK;
}

} // namespace NArchiveLib
