/*
 * Turns the items of an open archive or folder into records with paths joined by `/`, and picks
 * among them by the paths that the user gives. ItemsOf reads the properties by index; SelectItems
 * then compares paths, and both sides must pass through TidyPath to match. The rest finds what a
 * link names and builds the failures for a path or target that is not there.
 */
#include "items.h"

#include "platform/path.h"

#include <algorithm>
#include <map>

using namespace NDVModule;

namespace NHost {

std::vector<Item> ItemsOf(Context& context, IDVArchiveBase& archive)
{
    uint32_t count = 0;
    context.Check(archive.GetNumberOfItems(&count));
    std::vector<Item> items;
    for (uint32_t index = 0; index < count; ++index) {
        PropVariant name;
        // A path that cannot be read fails the whole listing, while a missing kind or size falls
        // back to a file of 0 bytes.
        context.Check(archive.GetProperty(index, kpidPath, name.Put()));
        String path(name.Text().value_or(StringView()));
        std::ranges::replace(path, u'\\', u'/');
        items.push_back({index, std::move(path), PropertyOf(archive, index, kpidIsDir).Bool().value_or(false),
                         PropertyOf(archive, index, kpidSize).Number().value_or(0)});
    }
    return items;
}

PropVariant PropertyOf(IDVArchiveBase& archive, uint32_t index, PROPID id)
{
    PropVariant value;
    return Succeeded(archive.GetProperty(index, id, value.Put())) ? std::move(value) : PropVariant();
}

String TidyPath(StringView path)
{
    String tidy;
    for (const StringView component : NPlatform::ComponentsOf(path))
        tidy.append(tidy.empty() ? u"" : u"/").append(component);
    return tidy;
}

std::vector<Item> SelectItems(const std::vector<Item>& items, const std::vector<String>& paths)
{
    std::map<String, bool> matched;
    for (const String& path : paths)
        matched[TidyPath(path)] = false;

    std::vector<Item> selected;
    for (const Item& item : items) {
        bool isSelected = false;
        // Goes from the item up through its folders: `a/b/c`, `a/b`, `a`. It does not stop at a
        // match, so that when both `a` and `a/b` are asked for, each is marked as found.
        for (String path = TidyPath(item.path); !path.empty(); path = TidyPath(NPlatform::FolderOf(path))) {
            if (const auto wanted = matched.find(path); wanted != matched.end())
                isSelected = wanted->second = true;
        }
        if (isSelected)
            selected.push_back(item);
    }
    for (const String& path : paths) {
        if (!matched[TidyPath(path)])
            throw NoSuchItem(path);
    }
    return selected;
}

Failure NoSuchItem(StringView path)
{
    return {String(path), StatusOf(SystemError::FileNotFound), u"There is no such item."};
}

NamedItem NamedItemOf(NDVModule::IDVArchiveBase& archive, uint32_t index)
{
    // A hard link comes before a copy. An item that is neither gets an empty target with `isCopy`
    // true, so look at the target first.
    if (const PropVariant hardLink = PropertyOf(archive, index, kpidHardLink);
        !hardLink.Text().value_or(u"").empty())
        return {String(*hardLink.Text()), false};
    const PropVariant copied = PropertyOf(archive, index, kpidCopyLink);
    return {String(copied.Text().value_or(u"")), true};
}

Failure LinkWithoutTarget(StringView path, HRESULT status, const NamedItem& named)
{
    return {String(path), status,
            (named.isCopy ? u"The item is a copy of " : u"The item is a hard link to ") + named.target +
                u", which the archive does not hold before it."};
}

} // namespace NHost
