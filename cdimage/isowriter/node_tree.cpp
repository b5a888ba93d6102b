#include "cdimage/isowriter/node_tree.h"

#include "cdimage/isowriter/names.h"

#include <utility>

namespace NISO {
namespace {

/// The changed names that another sibling has too. A name that is the item's own has the first claim.
std::vector<IsoNode*> NodesWithTakenNames(const IsoTreeEntry& directory)
{
    std::vector<IsoNode*> losers;
    std::unordered_set<StringView> claimed;
    for (const bool renamed : {false, true})
        for (IsoTreeEntry* child : directory.children)
            if (child->node.isRenamed == renamed && !claimed.insert(child->node.jolietName).second)
                losers.push_back(&child->node);
    return losers;
}

/// It waits until all siblings are known, so that a numbered name is never in the way of a later one.
void SeparateJolietNames(IsoTreeEntry& directory)
{
    const bool allDiffer = std::exchange(directory.childNames, {}).size() == directory.children.size();
    if (allDiffer)
        return;

    std::unordered_set<String> taken;
    for (const IsoTreeEntry* child : directory.children)
        taken.insert(FoldedName(child->node.jolietName));
    size_t number = 0;
    for (IsoNode* node : NodesWithTakenNames(directory)) {
        const String shared = node->jolietName;
        do
            node->jolietName = NumberedJolietName(shared, ++number);
        while (!taken.insert(FoldedName(node->jolietName)).second);
    }
}

std::weak_ordering CompareIsoNodes(const IsoNode& left, const IsoNode& right)
{
    return CompareFolded(left.jolietName, right.jolietName);
}

/// Names that compare equal stay in the order of their insertion.
void SortChildren(IsoTreeEntry& directory)
{
    std::ranges::stable_sort(directory.children, [](const IsoTreeEntry* left, const IsoTreeEntry* right) {
        return CompareIsoNodes(left->node, right->node) < 0;
    });
}

/// Capitals, cuts and the short extension make names of siblings meet that differ in Joliet. A reader that
/// knows only ISO 9660 would find one file under both, so each after the first that has a name is numbered.
void AssignIsoNames(IsoTreeEntry& directory)
{
    std::unordered_set<String> taken;
    std::vector<IsoNode*> losers;
    for (IsoTreeEntry* child : directory.children) {
        child->node.isoName = MakeIsoName(child->node.jolietName);
        if (!taken.insert(child->node.isoName).second)
            losers.push_back(&child->node);
    }
    size_t number = 0;
    for (IsoNode* node : losers) {
        const String shared = node->isoName;
        do
            node->isoName = NumberedIsoName(shared, ++number);
        while (!taken.insert(node->isoName).second);
    }
}

} // namespace

IsoNodeTree::IsoNodeTree(FILETIME created)
{
    entries_.emplace_back().node = {.isDirectory = true, .writeTime = created};
}

IsoTreeEntry& IsoNodeTree::InsertIsoNode(IsoTreeEntry& parent, const IsoItemInfo& info)
{
    IsoTreeEntry& entry = entries_.emplace_back();
    String jolietName = ShortenJolietName(WithoutReservedCharacters(info.name), parent.childNames);
    const bool isRenamed = jolietName != info.name;
    entry.node = {.isDirectory = info.isDirectory,
                  .itemIndex = info.itemIndex,
                  .writeTime = info.writeTime,
                  .jolietName = std::move(jolietName),
                  .isRenamed = isRenamed,
                  .isoExtent = {.size = info.size}};
    entry.parent = &parent;
    parent.children.push_back(&entry);
    parent.childNames.insert(entry.node.jolietName);
    return entry;
}

void IsoNodeTree::PrepareIsoNamesAndDates()
{
    for (IsoTreeEntry& entry : entries_) {
        entry.node.recordingDate = FileTimeToIsoDate(entry.node.writeTime);
        SeparateJolietNames(entry);
        SortChildren(entry);
        AssignIsoNames(entry);
    }
}

} // namespace NISO
