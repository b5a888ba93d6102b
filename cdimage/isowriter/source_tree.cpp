#include "cdimage/isowriter/source_tree.h"

#include "cdimage/isowriter/names.h"

namespace NISO {

HRESULT SourceTree::BuildSourceTree(NDVModule::IDVUpdateCallback& callback)
{
    uint32_t count = 0;
    RETURN_IF_FAILED(callback.GetUpdateItemCount(&count));
    for (uint32_t index = 0; index < count; ++index) {
        PropVariant value;
        RETURN_IF_FAILED(callback.GetProperty(index, kpidPath, value.Put()));
        StringView path = value.Text().value_or(StringView());
        if (path.ends_with(u'\\'))
            path.remove_suffix(1);
        RETURN_IF_FAILED(AddSourcePath(index, path));
    }
    return S_OK;
}

HRESULT SourceTree::AddSourcePath(uint32_t itemIndex, StringView path)
{
    SourceTreeNode* node = &root_;
    for (size_t start = 0; start <= path.size(); start += node->name.size() + 1) {
        const StringView component = path.substr(start, path.find(u'\\', start) - start);
        if (!IsUsableName(component))
            return E_INVALIDARG;
        node = &ChildNamed(*node, component);
    }
    node->itemIndex = itemIndex;
    return S_OK;
}

SourceTreeNode& SourceTree::ChildNamed(SourceTreeNode& parent, StringView name)
{
    if (const auto known = parent.childrenByName.find(name); known != parent.childrenByName.end())
        return *known->second;
    SourceTreeNode& child = nodes_.emplace_back(SourceTreeNode{String(name), &parent});
    parent.children.push_back(&child);
    parent.childrenByName.emplace(child.name, &child);
    return child;
}

} // namespace NISO
