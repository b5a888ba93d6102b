// The stock handler tells where an item's local header lies. The data follows that header's name and extra
// field, whose lengths need not be those in the central directory, so the header has to be read.
//
// An archive that was split into disks, NAME.z01, NAME.z02, … and NAME.zip, which holds the directory and
// comes last, is read from all of them; its positions count through the disks joined in that order.
#include "archivelib/zip_handler.h"

#include "archivelib/index/volume_recorder.h"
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

/// Disk n of a split archive but the last is named "NAME.zNN", with at least two digits; none is disk 0.
std::optional<uint32_t> DiskOfName(std::wstring_view name)
{
    constexpr size_t kFewestDigits = 2;
    constexpr uint32_t kMostDisks = 65535;
    const size_t dot = name.rfind(L'.');
    const std::wstring_view extension = dot == name.npos ? std::wstring_view() : name.substr(dot + 1);
    if (extension.size() < 1 + kFewestDigits || (extension[0] != L'z' && extension[0] != L'Z'))
        return std::nullopt;
    uint32_t number = 0;
    for (const wchar_t digit : extension.substr(1)) {
        if (digit < L'0' || digit > L'9' || number > kMostDisks)
            return std::nullopt;
        number = number * 10 + static_cast<uint32_t>(digit - L'0');
    }
    return number != 0 ? std::optional(number - 1) : std::nullopt;
}

class ZipHandler final : public WrappedHandler<IOutArchive, ISetProperties> {
public:
    ZipHandler(ComPtr<IInArchive> inner, ComPtr<IOutArchive> writer, ComPtr<ISetProperties> settings)
        : WrappedHandler(std::move(inner)), writer_(std::move(writer)), settings_(std::move(settings))
    {
    }

    HRESULT Open(IInStream* stream, const uint64_t* maxStartOffset,
                 IArchiveOpenCallback* callback) noexcept override
    {
        disks_.clear();
        if (!stream)
            return Inner().Open(stream, maxStartOffset, callback);
        return Guarded([&] {
            const auto recorder = callback ? MakeObject<VolumeRecorder>(*stream, *callback) : nullptr;
            RETURN_IF_FAILED(Inner().Open(stream, maxStartOffset, recorder.Get()));
            if (ArchiveProperty(Inner(), kpidIsVolume).Bool().value_or(false))
                return recorder ? FindDisks(*recorder) : S_OK;
            // Behind a stub, offsets may count from the archive's start. It is negative if the front was cut
            // off.
            const PropVariant base = ArchiveProperty(Inner(), kpidOffset);
            base_ = base.vt == VT_I8 ? static_cast<uint64_t>(base.hVal) : base.Number().value_or(0);
            return AddDisk(stream);
        });
    }

    HRESULT Close() noexcept override
    {
        disks_.clear();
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
    struct Disk {
        ComPtr<IInStream> stream;
        uint64_t start = 0; ///< Where it begins in the disks joined.
        uint64_t size = 0;
    };

    uint64_t JoinedSize() const { return disks_.empty() ? 0 : disks_.back().start + disks_.back().size; }

    HRESULT AddDisk(ComPtr<IInStream> stream)
    {
        Disk disk{std::move(stream), JoinedSize()};
        RETURN_IF_FAILED(GetStreamSize(*disk.stream, disk.size));
        disks_.push_back(std::move(disk));
        return S_OK;
    }

    /// Puts the disks in their order, if every one of them was read. Else no item has a position.
    HRESULT FindDisks(const VolumeRecorder& recorder)
    {
        base_ = 0;
        const auto opened = ArchiveProperty(Inner(), kpidVolumeIndex).UInt32();
        if (!opened || *opened >= recorder.volumes.size())
            return S_OK;
        std::vector<ComPtr<IInStream>> inOrder(*opened + 1);
        inOrder.back() = recorder.volumes.front();
        for (size_t each = 1; each < recorder.volumes.size(); ++each) {
            if (const auto disk = DiskOfName(recorder.names[each]); disk && *disk < *opened)
                inOrder[*disk] = recorder.volumes[each];
        }
        if (!std::ranges::all_of(inOrder, [](const ComPtr<IInStream>& disk) { return bool(disk); }))
            return S_OK;
        for (ComPtr<IInStream>& disk : inOrder) {
            if (Failed(AddDisk(std::move(disk)))) {
                disks_.clear();
                return S_OK;
            }
        }
        return S_OK;
    }

    /// From the disks joined; a part that none holds is left as it was.
    HRESULT PeekAcross(uint64_t position, MutableByteView buffer) const
    {
        for (const Disk& disk : disks_) {
            if (buffer.empty())
                break;
            if (position < disk.start || position - disk.start >= disk.size)
                continue;
            const uint64_t within = position - disk.start;
            const size_t size = static_cast<size_t>(std::min<uint64_t>(buffer.size(), disk.size - within));
            RETURN_IF_FAILED(PeekAt(*disk.stream, within, buffer.first(size)));
            position += size;
            buffer = buffer.subspan(size);
        }
        return buffer.empty() ? S_OK : StatusOf(SystemError::EndOfFile);
    }

    std::optional<uint64_t> FindData(uint32_t index) const
    {
        const auto offset = ItemProperty(Inner(), index, kpidOffset).Number();
        const auto packedSize = ItemProperty(Inner(), index, kpidPackSize).Number();
        if (disks_.empty() || !offset || !packedSize)
            return std::nullopt;
        uint64_t headerPosition = base_ + *offset;
        if (disks_.size() > 1) {
            const uint32_t disk = ItemProperty(Inner(), index, kpidVolumeIndex).UInt32().value_or(0);
            if (disk >= disks_.size())
                return std::nullopt;
            headerPosition = disks_[disk].start + *offset;
        }
        ZipLocalHeader header;
        if (Failed(PeekAcross(headerPosition, MutableBytesOf(header))) ||
            header.signature != kLocalHeaderSignature)
            return std::nullopt;
        const uint64_t position = headerPosition + sizeof header + header.nameLength + header.extraLength;
        return FitsWithin(position, *packedSize, JoinedSize()) ? std::optional(position) : std::nullopt;
    }

    const ComPtr<IOutArchive> writer_;
    const ComPtr<ISetProperties> settings_;
    /// Those of the archive that is open, in their order; none unless every one is known.
    std::vector<Disk> disks_;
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
