#include "inputs.h"

#include "console.h"
#include "failure.h"
#include "items.h"
#include "platform/path.h"
#include "platform/text.h"

#include <algorithm>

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

/// In an archive a backslash separates folders too, so one that is part of a name on disk would split it.
String InArchiveName(String path, StringView pathOnDisk)
{
    constexpr WCHAR kInPlaceOfBackslash = u'_';
    if (path.find(NPlatform::kLiteralBackslash) == String::npos)
        return path;
    std::ranges::replace(path, NPlatform::kLiteralBackslash, kInPlaceOfBackslash);
    Tell(pathOnDisk,
         u"Its name holds a backslash, which would separate folders: it goes in as " + path + u".");
    return path;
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
            items.push_back({InArchiveName(path, pathOnDisk), pathOnDisk, info});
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
    if (const auto twin = std::ranges::adjacent_find(items, {}, &NewItem::path); twin != items.end())
        throw Failure{twin->pathOnDisk, E_INVALIDARG,
                      u"Two inputs have the name " + String(twin->path) + u" in the archive."};
    return items;
}

} // namespace NHost
