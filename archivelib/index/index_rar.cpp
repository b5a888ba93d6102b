// The stock handler does not tell where a RAR item lies, so the headers of its volumes are walked once more,
// and matched with its items by their order.
#include "archivelib/index/index_formats.h"
#include "archivelib/index/index_handler.h"
#include "archivelib/rar/decoder.h"
#include "archivelib/rar/header_reader.h"

#include <set>

namespace NArchiveLib {
namespace {

/// The method that the stock handler asks for to unpack an item that needs this version of RAR.
std::optional<uint64_t> MethodOfVersion(uint8_t version)
{
    constexpr uint8_t kVersion20 = 20;
    constexpr uint8_t kLastVersion = 40;
    constexpr uint64_t kMethodId15 = 0x40301;
    constexpr uint64_t kMethodId20 = 0x40302;
    if (version > kLastVersion)
        return std::nullopt;
    return version < kVersion20 ? kMethodId15 : version < NRar::kVersion29 ? kMethodId20 : NRar::kMethodId29;
}

class IndexRar final : public IndexHandler {
public:
    IndexRar(ComPtr<IInArchive> stock, const Catalogue& catalogue)
        : IndexHandler(std::move(stock), {.methodNotMountable = kIndexVersionNotMountable}),
          catalogue_(catalogue)
    {
    }

private:
    struct WalkedItem {
        uint32_t crc = 0;
        std::vector<Extent> parts;
    };

    HRESULT Examine() override
    {
        std::set<uint8_t> versions;
        bool anyStored = false;
        for (uint32_t index = 0; index < ItemCount(); ++index) {
            if (ItemProperty(Inner(), index, kpidSolid).Bool().value_or(false))
                MarkSolid();
            if (SizeOf(index) == 0)
                continue;
            if (IsStored(index))
                anyStored = true;
            else
                versions.insert(ItemProperty(Inner(), index, kpidUnpackVer).bVal);
        }
        if (!std::ranges::all_of(versions, [&](uint8_t version) { return CanUnpack(version); }))
            return kIndexVersionNotMountable;

        // Without positions, stored items are decoded like the others. That is so with encrypted headers.
        walked_.clear();
        if (anyStored && (Failed(WalkVolumes()) || walked_.size() != ItemCount()))
            walked_.clear();
        return S_OK;
    }

    bool IsStored(uint32_t index) const
    {
        return ItemProperty(Inner(), index, kpidMethod).Text().value_or(L"").starts_with(L"m0");
    }

    bool CanUnpack(uint8_t version) const
    {
        const auto method = MethodOfVersion(version);
        return method && catalogue_.HasDecoder(*method);
    }

    HRESULT WalkVolumes()
    {
        for (const auto& volume : Volumes()) {
            NRar::CHeaderReader reader(volume.Get(), [](SecretText<WCHAR>&) { return E_ABORT; });
            RETURN_IF_FAILED(reader.Open());
            std::optional<NRar::FileHeader> header;
            do {
                RETURN_IF_FAILED(reader.Next(header));
                if (header && !header->isSubBlock)
                    AddPart(*volume, *header);
            } while (header);
        }
        return S_OK;
    }

    void AddPart(IInStream& volume, const NRar::FileHeader& header)
    {
        if (walked_.empty() || !header.Has(NRar::kFileSplitBefore))
            walked_.emplace_back();
        walked_.back().crc = header.crc;
        walked_.back().parts.push_back({&volume, header.dataPosition, header.packedSize});
    }

    std::vector<Extent> FindStored(uint32_t index) override
    {
        const bool found = !walked_.empty() && IsStored(index) &&
                           ItemProperty(Inner(), index, kpidCRC).UInt32() == walked_[index].crc;
        return found ? walked_[index].parts : std::vector<Extent>();
    }

    const Catalogue& catalogue_;
    std::vector<WalkedItem> walked_; ///< One for each item, or none.
};

} // namespace

HRESULT CreateIndexRar(const Catalogue& catalogue, ComPtr<IInArchive>& handler)
{
    ComPtr<IInArchive> stock;
    RETURN_IF_FAILED(catalogue.Stock().CreateHandler(L"Rar", stock));
    handler = MakeObject<IndexRar>(stock, catalogue);
    return S_OK;
}

} // namespace NArchiveLib
