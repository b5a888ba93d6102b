#include "inputs.h"

#include "console.h"
#include "failure.h"
#include "items.h"
#include "platform/path.h"
#include "platform/text.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace NHost {
namespace {

/// Empty for the root of the file system, whose contents then go in at the top.
String OwnNameOf(StringView input)
{
    String path = TidyPath(input);
    if (path.empty() || NPlatform::FileName(path) == u"..")
        ThrowIfFailed(NPlatform::ResolvePath(input, path), input);
    return String(NPlatform::FileName(path));
}

String JoinedName(StringView folder, StringView name)
{
    return folder.empty() ? String(name) : String(folder).append(u"/").append(name);
}

/// With "~" and the number before its extension.
String NumberedName(StringView name, size_t number)
{
    const size_t dot = name.rfind(u'.');
    const size_t end = dot == StringView::npos || dot == 0 ? name.size() : dot;
    return String(name.substr(0, end)) + NPlatform::FromUtf8("~" + std::to_string(number)) +
           String(name.substr(end));
}

/// In an archive a backslash separates folders too, so one that is part of a name on disk would split it: it
/// becomes '_'. A name so changed gives way to those that are the inputs' own, and is numbered where it would
/// meet one. The items come in the order of their paths, and keep it.
void ReplaceBackslashes(std::vector<NewItem>& items)
{
    constexpr WCHAR kInPlaceOfBackslash = u'_';
    const auto hasBackslash = [](const NewItem& item) {
        return item.path.find(NPlatform::kLiteralBackslash) != String::npos;
    };
    std::unordered_set<String> taken;
    for (const NewItem& item : items) {
        if (!hasBackslash(item))
            taken.insert(item.path);
    }
    // A folder comes before what lies in it, which follows it where it went.
    std::unordered_map<String, String> moved;
    bool hasMoved = false;
    for (NewItem& item : items) {
        if (!hasBackslash(item))
            continue;
        const size_t slash = item.path.rfind(u'/');
        const String folder = slash == String::npos ? String() : item.path.substr(0, slash);
        const StringView ownName = StringView(item.path).substr(slash == String::npos ? 0 : slash + 1);
        const auto known = moved.find(folder);
        const String parent = known != moved.end() ? known->second : folder;

        String name(ownName);
        std::ranges::replace(name, NPlatform::kLiteralBackslash, kInPlaceOfBackslash);
        String path = JoinedName(parent, name);
        for (size_t number = 1; taken.contains(path); ++number)
            path = JoinedName(parent, NumberedName(name, number));
        taken.insert(path);
        if (name != ownName)
            Tell(item.pathOnDisk,
                 u"Its name holds a backslash, which would separate folders: it goes in as " + path + u".");
        hasMoved = true;
        item.path = moved[item.path] = std::move(path);
    }
    if (hasMoved)
        std::ranges::sort(items, {}, &NewItem::path);
}

} // namespace

std::vector<NewItem> GatherInputs(const std::vector<String>& inputs, StringView target)
{
    NPlatform::FileInfo replaced;
    const bool replaces = Succeeded(NPlatform::GetFileInfo(target, replaced));

    std::vector<NewItem> items;
    const auto add = [&](const String& path, const String& pathOnDisk, const NPlatform::FileInfo& info) {
        if (info.kind == NPlatform::FileKind::Special)
            Tell(pathOnDisk, u"Left out: it is " + String(NPlatform::SpecialKindOf(info)) + u".");
        else if (!path.empty() && !(replaces && info.id == replaced.id))
            items.push_back({path, pathOnDisk, info});
        return Cancellation();
    };

    for (const String& input : inputs) {
        NPlatform::FileInfo info;
        if (const HRESULT status = NPlatform::GetFileInfo(input, info); Failed(status)) {
            if (!NPlatform::IsLink(input))
                throw Failure{input, status};
            Tell(input, u"Left out: it is a link that leads nowhere.");
            continue;
        }
        const String name = OwnNameOf(input);
        ThrowIfFailed(add(name, input, info), input);
        if (info.kind != NPlatform::FileKind::Folder)
            continue;

        const auto onEntry = [&](const String& below, const NPlatform::FileInfo& entry) {
            return add(NPlatform::JoinPath(name, TidyPath(below)),
                       NPlatform::JoinPath(input, TidyPath(below)), entry);
        };
        const auto onUnreadable = [&](const String& below, HRESULT status) -> HRESULT {
            throw Failure{NPlatform::JoinPath(input, TidyPath(below)), status};
        };
        ThrowIfFailed(NPlatform::WalkTree(input, {onEntry, onUnreadable}), input);
    }

    std::ranges::sort(items, {}, &NewItem::path);
    ReplaceBackslashes(items);
    if (const auto twin = std::ranges::adjacent_find(items, {}, &NewItem::path); twin != items.end())
        throw Failure{twin->pathOnDisk, E_INVALIDARG,
                      u"Two inputs have the name " + String(twin->path) + u" in the archive."};
    return items;
}

} // namespace NHost
