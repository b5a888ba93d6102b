// Paths as texts. Both `/` and `\` separate, and a bare name lies in the current folder.
#pragma once

#include "tarvolo/types.h"

#include <initializer_list>
#include <optional>
#include <vector>

namespace NPlatform {

inline constexpr StringView kSeparators = u"/\\";

constexpr bool IsSeparator(WCHAR character)
{
    return kSeparators.find(character) != StringView::npos;
}

/// What follows the last separator.
StringView FileName(StringView path);
/// All up to and including the last separator: empty for a bare name.
StringView FolderOf(StringView path);
/// From the last '.' of the file name on: empty when there is none.
StringView Extension(StringView path);

/// Compares without case; the extensions are given with their '.'.
bool HasExtension(StringView path, std::initializer_list<StringView> extensions);
String ReplaceExtension(StringView path, StringView extension);
/// Adds a separator where one is needed; an empty folder is the current one.
String JoinPath(StringView folder, StringView name);

/// Begins with a separator or, as paths written on Windows may, with a drive letter and ':'.
bool IsAbsolutePath(StringView path);

/// What stands between the separators, except for empty components and ".".
std::vector<StringView> ComponentsOf(StringView path);
/// The components of a path from a stranger, with ".." worked out. Nothing when the path is absolute or
/// climbs above where it starts.
std::optional<std::vector<StringView>> PlainNamesOf(StringView path);
bool StaysInside(StringView path);

/// The path as the operating system takes it. One that holds a zero character becomes the empty path,
/// which names nothing.
std::string ToNativePath(StringView path);
String FromNativePath(std::string_view path);

} // namespace NPlatform
