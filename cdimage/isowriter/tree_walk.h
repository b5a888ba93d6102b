#pragma once

#include <vector>

namespace NISO {

/// All the nodes below `root`, each right before those below it. It does not recurse: the depth of a tree is
/// up to the host.
template <class Node>
std::vector<Node*> DepthFirstBelow(Node& root)
{
    std::vector<Node*> order;
    std::vector<Node*> pending(root.children.rbegin(), root.children.rend());
    while (!pending.empty()) {
        Node* const node = order.emplace_back(pending.back());
        pending.pop_back();
        pending.insert(pending.end(), node->children.rbegin(), node->children.rend());
    }
    return order;
}

} // namespace NISO
