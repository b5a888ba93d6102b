// The paths of the host's items, as a tree with one node for each component.
#pragma once

#include "tarvolo/callbacks.h"

#include <deque>
#include <unordered_map>
#include <vector>

namespace NISO {

struct SourceTreeNode {
    /// The index of a folder that occurs only inside the paths of other items.
    static constexpr uint32_t kNoItem = 0xFFFFFFFF;

    String name;
    const SourceTreeNode* parent = nullptr;
    uint32_t itemIndex = kNoItem;
    std::vector<SourceTreeNode*> children; ///< In the order in which they first appeared.
    std::unordered_map<StringView, SourceTreeNode*> childrenByName;
};

/// Owns its nodes, which never move.
class SourceTree {
public:
    SourceTree() = default;
    SourceTree(const SourceTree&) = delete;
    SourceTree& operator=(const SourceTree&) = delete;

    /// Asks for the path of every item. Of two items with one path, the later counts. A missing path, or one
    /// with a component that cannot be the name of a file, is E_INVALIDARG.
    HRESULT BuildSourceTree(NDVModule::IDVUpdateCallback& callback);

    const SourceTreeNode& Root() const { return root_; }

private:
    HRESULT AddSourcePath(uint32_t itemIndex, StringView path);
    SourceTreeNode& ChildNamed(SourceTreeNode& parent, StringView name);

    SourceTreeNode root_;
    std::deque<SourceTreeNode> nodes_;
};

} // namespace NISO
