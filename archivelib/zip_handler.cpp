// The stock handler tells where an item's local header lies. The data follows that header's name and extra
// field, whose lengths need not be those in the central directory, so the header has to be read.
#include "archivelib/zip_handler.h"

#include "archivelib/wrapped_handler.h"
#include "frame/bytes.h"
#include "frame/endian.h"
#include "frame/stream_io.h"

namespace NArchiveLib {
namespace {

struct ZipLocalHeader {
    Le32 signature;
    Le16 versionNeeded;
    Le16 flags;
    Le16 method;
    Le32 dosTime;
    Le32 crc;
    Le32 packedSize;
    Le32 size;
    Le16 nameLength;
    Le16 extraLength;
};
static_assert(sizeof(ZipLocalHeader) == 30);

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr PropertyInfo kAddedProperties[] = {{kpidPosition, VT_UI8}};

class ZipHandler final : public WrappedHandler<IOutArchive, ISetProperties> {
public:
    ZipHandler(ComPtr<IInArchive> inner, ComPtr<IOutArchive> writer, ComPtr<ISetProperties> settings)
        : WrappedHandler(std::move(inner)), writer_(std::move(writer)), settings_(std::move(settings))
    {
    }

    HRESULT Open(IInStream* stream, const uint64_t* maxStartOffset,
                 IArchiveOpenCallback* callback) noexcept override
    {
        stream_.Reset();
        RETURN_IF_FAILED(Inner().Open(stream, maxStartOffset, callback));
        if (ArchiveProperty(Inner(), kpidIsVolume).Bool().value_or(false))
            return S_OK;
        // Behind a stub, offsets may count from the archive's start. It is negative if the front was cut off.
        const PropVariant base = ArchiveProperty(Inner(), kpidOffset);
        base_ = base.vt == VT_I8 ? static_cast<uint64_t>(base.hVal) : base.Number().value_or(0);
        stream_ = stream;
        return GetStreamSize(*stream, streamSize_);
    }

    HRESULT Close() noexcept override
    {
        stream_.Reset();
        return Inner().Close();
    }

    HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) noexcept override
    {
        // The stock handler takes the index on trust.
        uint32_t count = 0;
        RETURN_IF_FAILED(GetNumberOfItems(&count));
        if (index >= count)
            return E_INVALIDARG;
        if (id != kpidPosition)
            return Inner().GetProperty(index, id, value);
        *value = {};
        const auto position = FindData(index);
        return position ? Answer(value, *position) : S_OK;
    }

    HRESULT GetNumberOfProperties(uint32_t* count) noexcept override
    {
        RETURN_IF_FAILED(Inner().GetNumberOfProperties(count));
        *count += std::size(kAddedProperties);
        return S_OK;
    }

    HRESULT GetPropertyInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) noexcept override
    {
        uint32_t stockCount = 0;
        RETURN_IF_FAILED(Inner().GetNumberOfProperties(&stockCount));
        if (index < stockCount)
            return Inner().GetPropertyInfo(index, name, id, type);
        return DescribeProperty(kAddedProperties, index - stockCount, name, id, type);
    }

    HRESULT UpdateItems(ISequentialOutStream* out, uint32_t count,
                        IArchiveUpdateCallback* callback) noexcept override
    {
        return writer_->UpdateItems(out, count, callback);
    }
    HRESULT GetFileTimeType(uint32_t* type) noexcept override { return writer_->GetFileTimeType(type); }
    HRESULT SetProperties(const wchar_t* const* names, const PROPVARIANT* values,
                          uint32_t count) noexcept override
    {
        return settings_->SetProperties(names, values, count);
    }

private:
    std::optional<uint64_t> FindData(uint32_t index) const
    {
        const auto offset = ItemProperty(Inner(), index, kpidOffset).Number();
        const auto packedSize = ItemProperty(Inner(), index, kpidPackSize).Number();
        ZipLocalHeader header;
        if (!stream_ || !offset || !packedSize ||
            Failed(PeekAt(*stream_, base_ + *offset, MutableBytesOf(header))) ||
            header.signature != kLocalHeaderSignature)
            return std::nullopt;
        const uint64_t position = base_ + *offset + sizeof header + header.nameLength + header.extraLength;
        return FitsWithin(position, *packedSize, streamSize_) ? std::optional(position) : std::nullopt;
    }

    const ComPtr<IOutArchive> writer_;
    const ComPtr<ISetProperties> settings_;
    ComPtr<IInStream> stream_; ///< None unless an archive of one volume is open.
    uint64_t streamSize_ = 0;
    uint64_t base_ = 0;
};

} // namespace

HRESULT CreateZipHandler(const StockLibrary& stock, ComPtr<IInArchive>& handler)
{
    ComPtr<IInArchive> inner;
    ComPtr<IOutArchive> writer;
    ComPtr<ISetProperties> settings;
    RETURN_IF_FAILED(stock.CreateHandler(kStockZipFormat, inner));
    RETURN_IF_FAILED(Query(inner.Get(), writer));
    RETURN_IF_FAILED(Query(inner.Get(), settings));
    handler = MakeObject<ZipHandler>(inner, writer, settings);
    return S_OK;
}

} // namespace NArchiveLib
