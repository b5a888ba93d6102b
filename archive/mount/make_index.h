// Having the library index the large compressed items of an archive that is being mounted, so that later
// reads can start near their offset. The library builds an index while it tests the item.
#pragma once

#include "archive/mount/item_table.h"
#include "archive/mount/mount_callback.h"

namespace NDV7Z {

/// Tells the host of its progress, and asks it for passwords. An item that fails its test gets no index and
/// does not fail the mount: its reads report it.
class IndexMaker {
public:
    IndexMaker(NSevenZip::IInArchive& archive, const ItemTable& table, MountHostLink host)
        : archive_(archive), table_(table), host_(std::move(host))
    {
    }

    HRESULT MakeItemIndexes() const;
    HRESULT MakeSolidRarIndex() const;

private:
    HRESULT QueryIndex(uint32_t key) const;
    HRESULT NeedsIndex(uint32_t item, bool& needed) const;
    HRESULT IndexOneItem(uint32_t item, uint64_t& progressBase, bool solid) const;
    HRESULT ReportTotal(uint64_t bytes) const;

    NSevenZip::IInArchive& archive_;
    const ItemTable& table_;
    const MountHostLink host_;
};

} // namespace NDV7Z
