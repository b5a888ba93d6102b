// The directories and files of an image under construction.
#pragma once

#include "cdimage/isowriter/records.h"

#include <deque>
#include <unordered_set>

namespace NISO {

struct IsoItemInfo {
    bool isDirectory = false;
    FILETIME writeTime{};
    String name;
    // Of a file only.
    uint32_t size = 0;
    uint32_t itemIndex = 0;
};

struct IsoExtent {
    uint32_t sector = 0;
    uint32_t size = 0;
};

struct IsoNode {
    bool isDirectory = false;
    uint32_t itemIndex = 0;
    FILETIME writeTime{};
    String jolietName;
    bool isRenamed = false; ///< Its Joliet name is not the item's own.

    // Set by `PrepareIsoNamesAndDates`.
    String isoName;
    RecordingDate recordingDate{};

    // Set by the layout, but for the size of a file. A file has its one extent in both hierarchies.
    IsoExtent isoExtent;
    IsoExtent jolietExtent;
    uint32_t directoryNumber = 0;

    StringView NameIn(Hierarchy hierarchy) const
    {
        return hierarchy == Hierarchy::Iso ? isoName : jolietName;
    }
    IsoExtent& ExtentIn(Hierarchy hierarchy)
    {
        return hierarchy == Hierarchy::Joliet && isDirectory ? jolietExtent : isoExtent;
    }
};

struct IsoTreeEntry {
    IsoNode node;
    IsoTreeEntry* parent = this; ///< The root is its own.
    std::vector<IsoTreeEntry*> children;
    std::unordered_set<StringView> childNames; ///< While children are inserted.
};

/// Owns its entries, which never move.
class IsoNodeTree {
public:
    explicit IsoNodeTree(FILETIME created);
    IsoNodeTree(const IsoNodeTree&) = delete;
    IsoNodeTree& operator=(const IsoNodeTree&) = delete;

    IsoTreeEntry& Root() { return entries_.front(); }
    IsoTreeEntry& InsertIsoNode(IsoTreeEntry& parent, const IsoItemInfo& info);

    /// Follows the last insertion. It gives siblings different Joliet names, sorts them by those, and sets
    /// every ISO name and date.
    void PrepareIsoNamesAndDates();

private:
    std::deque<IsoTreeEntry> entries_;
};

} // namespace NISO
