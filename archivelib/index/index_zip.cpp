/*
 * Zip items whose method text is exactly "Store" are read in place from a single-volume archive,
 * at the position the stock handler reports; the others are left to decoding.
 */
#include "archivelib/index/index_formats.h"
#include "archivelib/index/index_handler.h"
#include "archivelib/zip_handler.h"

namespace NArchiveLib {
namespace {

class IndexZip final : public IndexHandler {
public:
    explicit IndexZip(ComPtr<IInArchive> stock)
        : IndexHandler(std::move(stock), {.keyRule = IndexKeyRule::Zip})
    {
    }

private:
    // Nothing is gathered or refused here, since `FindStored` asks the stock handler afresh for
    // each item.
    HRESULT Examine() override { return S_OK; }

    std::vector<Extent> FindStored(uint32_t index) override
    {
        // The position of an item of an archive in disks counts through all of them.
        if (Volumes().size() != 1 || ItemProperty(Inner(), index, kpidMethod).Text() != L"Store")
            return {};
        const auto position = ItemProperty(Inner(), index, kpidPosition).Number();
        const auto size = ItemProperty(Inner(), index, kpidPackSize).Number();
        // This tests for a missing value, not for zero: an empty item at a known position still
        // yields an extent, of size 0.
        if (!position || !size)
            return {};
        return {{Volumes().front().Get(), *position, *size}};
    }
};

} // namespace

HRESULT CreateIndexZip(const Catalogue& catalogue, ComPtr<IInArchive>& handler)
{
    ComPtr<IInArchive> stock;
    RETURN_IF_FAILED(CreateZipHandler(catalogue.Stock(), stock));
    handler = MakeObject<IndexZip>(stock);
    return S_OK;
}

} // namespace NArchiveLib
