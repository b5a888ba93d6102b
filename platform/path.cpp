/*
 * Takes paths apart and puts them together by their characters alone, without asking the file
 * system. `FolderOf` finds the last separator, and the file name and extension are worked out from
 * it. Functions that return views point into the caller's text, which must outlive them. The two
 * native conversions form the border to the system's byte paths.
 */
#include "platform/path.h"

#include "platform/text.h"

#include <algorithm>

namespace NPlatform {

StringView FileName(StringView path)
{
    return path.substr(FolderOf(path).size());
}

StringView FolderOf(StringView path)
{
    const size_t last = path.find_last_of(kSeparators);
    return last == StringView::npos ? StringView() : path.substr(0, last + 1);
}

StringView Extension(StringView path)
{
    const StringView name = FileName(path);
    // Without a '.', `rfind` gives the largest number and `min` turns it into the name's end, so
    // the result is empty. `a.tar.gz` gives `.gz`, and `.profile` is all extension.
    return name.substr(std::min(name.rfind(u'.'), name.size()));
}

bool HasExtension(StringView path, std::initializer_list<StringView> extensions)
{
    const StringView actual = Extension(path);
    return std::ranges::any_of(extensions, [&](StringView wanted) { return EqualsNoCase(actual, wanted); });
}

String ReplaceExtension(StringView path, StringView extension)
{
    path.remove_suffix(Extension(path).size());
    return String(path).append(extension);
}

String JoinPath(StringView folder, StringView name)
{
    String path(folder);
    if (!path.empty() && !IsSeparator(path.back()))
        path += u'/';
    return path.append(name);
}

bool IsAbsolutePath(StringView path)
{
    if (path.empty())
        return false;
    const bool startsWithLetter =
        (path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z');
    return IsSeparator(path[0]) || (startsWithLetter && path.substr(1).starts_with(u':'));
}

std::vector<StringView> ComponentsOf(StringView path)
{
    std::vector<StringView> components;
    while (!path.empty()) {
        const StringView component = path.substr(0, path.find_first_of(kSeparators));
        // The 1 skips the separator; the last component has none, hence the `min`.
        path.remove_prefix(std::min(component.size() + 1, path.size()));
        if (!component.empty() && component != u".")
            components.push_back(component);
    }
    return components;
}

std::optional<std::vector<StringView>> PlainNamesOf(StringView path)
{
    // A zero character is refused since `ToNativePath` would make the whole path empty.
    if (IsAbsolutePath(path) || path.find(u'\0') != StringView::npos)
        return std::nullopt;
    std::vector<StringView> names;
    // `a/../b` gives `b`, while `a/../../b` fails at the second `..`, when no name is left to
    // drop. An empty path gives an empty list, not a failure.
    for (const StringView component : ComponentsOf(path)) {
        if (component != u"..")
            names.push_back(component);
        else if (names.empty())
            return std::nullopt;
        else
            names.pop_back();
    }
    return names;
}

bool StaysInside(StringView path)
{
    return PlainNamesOf(path).has_value();
}

std::string ToNativePath(StringView path)
{
    if (path.find(u'\0') != StringView::npos)
        return {};
    String slashed(path);
    // This must come before the encoding, which can bring back literal backslashes that belong to
    // a name.
    std::ranges::replace(slashed, u'\\', u'/');
    return ToFileSystemBytes(slashed);
}

String FromNativePath(std::string_view path)
{
    String result = FromFileSystemBytes(path);
    // On this system a backslash may be part of a file name. Left as it is, it would count as a
    // separator.
    std::ranges::replace(result, u'\\', kLiteralBackslash);
    return result;
}

} // namespace NPlatform
