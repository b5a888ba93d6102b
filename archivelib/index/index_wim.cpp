// A WIM file names each stream of data by its SHA-1, and has a table of where the streams lie. The stock
// handler tells an item's SHA-1 but not its position, so stored items are looked up in that table.
#include "archivelib/index/index_formats.h"
#include "archivelib/index/index_handler.h"
#include "archivelib/wim_handler.h"
#include "frame/endian.h"
#include "frame/stream_io.h"

namespace NArchiveLib {
namespace {

using Sha1 = std::array<uint8_t, 20>;

struct WimResource {
    Le64 sizeAndFlags; ///< The flags are the top byte.
    Le64 position;
    Le64 unpackedSize;

    uint64_t PackedSize() const { return sizeAndFlags & ~(uint64_t{0xFF} << kFlagsShift); }
    bool IsStored() const { return ((sizeAndFlags >> kFlagsShift) & (kCompressed | kSpanned | kSolid)) == 0; }

    static constexpr int kFlagsShift = 56;
    enum Flags : uint8_t { kCompressed = 0x04, kSpanned = 0x08, kSolid = 0x10 };
};

/// The front of the header of each part.
struct WimHeader {
    std::array<char, 8> signature;
    Le32 headerSize;
    Le32 version;
    Le32 flags;
    Le32 chunkSize;
    std::array<uint8_t, 16> identifier;
    Le16 partNumber;
    Le16 partCount;
    Le32 imageCount;
    WimResource streamTable;
};
static_assert(sizeof(WimHeader) == 72);

struct WimStreamEntry {
    WimResource resource;
    Le16 partNumber;
    Le32 referenceCount;
    Sha1 hash;
};
static_assert(sizeof(WimStreamEntry) == 50);

constexpr std::string_view kWimSignature = "MSWIM";

class IndexWim final : public IndexHandler {
public:
    explicit IndexWim(ComPtr<IInArchive> stock) : IndexHandler(std::move(stock), {}) {}

private:
    HRESULT Examine() override
    {
        stored_.clear();
        // What is not found here is decoded like a compressed item, and the stock handler reports the damage.
        for (const auto& volume : Volumes())
            std::ignore = ReadStreamTable(*volume);
        return S_OK;
    }

    HRESULT ReadStreamTable(IInStream& volume)
    {
        WimHeader header;
        uint64_t volumeSize = 0;
        RETURN_IF_FAILED(PeekAt(volume, 0, MutableBytesOf(header)));
        RETURN_IF_FAILED(GetStreamSize(volume, volumeSize));
        const WimResource& table = header.streamTable;
        if (FieldText(header.signature) != kWimSignature || !table.IsStored() ||
            !FitsWithin(table.position, table.PackedSize(), volumeSize))
            return S_FALSE;

        std::vector<WimStreamEntry> entries(table.PackedSize() / sizeof(WimStreamEntry));
        RETURN_IF_FAILED(PeekAt(volume, table.position, MutableBytesOf(entries)));
        for (const auto& [resource, partNumber, referenceCount, hash] : entries) {
            if (resource.IsStored() && partNumber == header.partNumber && !IsAllZeros(hash) &&
                FitsWithin(resource.position, resource.PackedSize(), volumeSize))
                stored_.emplace(hash, Extent{&volume, resource.position, resource.PackedSize()});
        }
        return S_OK;
    }

    std::optional<Sha1> HashOf(uint32_t index) const
    {
        const auto raw = TryQuery<IArchiveGetRawProps>(&Inner());
        const void* data = nullptr;
        uint32_t size = 0;
        uint32_t type = 0;
        if (!raw || Failed(raw->GetRawProp(index, kpidSha1, &data, &size, &type)) || !data)
            return std::nullopt;
        return RecordAt<Sha1>(BytesAt(data, size));
    }

    std::vector<Extent> FindStored(uint32_t index) override
    {
        const auto hash = HashOf(index);
        const auto found = hash ? stored_.find(*hash) : stored_.end();
        return found != stored_.end() ? std::vector{found->second} : std::vector<Extent>();
    }

    std::map<Sha1, Extent> stored_;
};

} // namespace

HRESULT CreateIndexWim(const Catalogue& catalogue, ComPtr<IInArchive>& handler)
{
    ComPtr<IInArchive> stock;
    RETURN_IF_FAILED(CreateWimHandler(catalogue.Stock(), stock));
    handler = MakeObject<IndexWim>(stock);
    return S_OK;
}

} // namespace NArchiveLib
