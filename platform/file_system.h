// Files and folders by name.
#pragma once

#include "platform/handle.h"
#include "tarvolo/status.h"
#include "tarvolo/types.h"

#include <compare>
#include <functional>
#include <optional>
#include <vector>

namespace NPlatform {

/// Equal for all the names of one file.
struct FileId {
    uint64_t device = 0;
    uint64_t number = 0;

    auto operator<=>(const FileId&) const = default;
};

/// `Special` is a pipe, a socket, a device or a link that leads nowhere.
enum class FileKind { Regular, Folder, Special };

/// Describes what a link leads to, not the link.
struct FileInfo {
    FileKind kind = FileKind::Special;
    uint64_t size = 0; ///< 0 unless it is a regular file.
    uint32_t attributes = 0;
    uint32_t unixMode = 0; ///< Its type and permission bits.
    FILETIME creationTime{};
    FILETIME accessTime{};
    FILETIME writeTime{};
    FileId id;
};

struct FolderEntry {
    String name;
    FileInfo info;
    bool isLink = false;
};

HRESULT GetFileInfo(StringView path, FileInfo& info);
/// What a `Special` one is, in words: "a pipe", "a socket", "a device", "a block device" or "a link that
/// leads nowhere".
StringView SpecialKindOf(const FileInfo& info);
bool IsBlockDevice(const FileInfo& info);
bool PathExists(StringView path);
bool IsFolder(StringView path);
bool IsLink(StringView path);
/// What is at the path itself, a link not followed, in one look.
enum class PlaceKind { Free, Folder, Link, Other };
PlaceKind KindOfPlace(StringView path);
/// Of the name `name` in the open folder.
PlaceKind KindOfPlaceIn(const Handle& folder, StringView name);
/// For `KindOfPlaceIn` and `File::CreateUnnamedIn`. One that is a link is refused.
HRESULT OpenFolder(StringView path, Handle& folder);
/// Of the folder that `OpenFolder` opened.
HRESULT GetFolderId(const Handle& folder, FileId& id);

/// The entries other than "." and "..", in the file system's order.
HRESULT ListFolder(StringView folder, std::vector<FolderEntry>& entries);

/// Told of everything below a folder, by its relative path with `\` between the components.
struct TreeVisitor {
    /// A folder comes right before its contents. A failure ends the walk.
    std::function<HRESULT(const String& path, const FileInfo& info)> onEntry;
    /// A folder cannot be listed; the root has the empty path. A failure ends the walk.
    std::function<HRESULT(const String& path, HRESULT status)> onUnreadableFolder;
};

/// Follows links, except that one which leads back up the tree appears as an empty folder.
HRESULT WalkTree(StringView root, const TreeVisitor& visitor);

/// The path at which a file that an image names or implies is to be opened: `path` itself if it exists, else
/// the only name in its folder that differs in case alone. When there is none, `path` again.
String FindCompanion(StringView path);

/// The absolute path of an existing file or folder, free of links, "." and "..".
HRESULT ResolvePath(StringView path, String& resolved);

/// The path from the root, without links, "." or ".." among its folders: it names the same file after the
/// current folder has changed. When that cannot be had, `path` again.
String FullPath(StringView path);

/// Where a file or folder with a path from a stranger belongs below `folder`. Nothing when the path leads out
/// of it, or through a link in it. A link in the place of a file is the caller's to replace.
std::optional<String> PlaceBelow(StringView folder, StringView path, bool isFolder);

/// The bytes that this user may still fill on the volume that holds the path.
HRESULT GetFreeSpace(StringView path, uint64_t& bytes);
/// Whether this process may not make a file longer than some size. A write beyond it fails as if the disk
/// were full.
bool HasFileSizeLimit();

/// Whether this user may write the file: S_OK, or why not (its permissions, a file system mounted read-only).
HRESULT CheckWritable(StringView path);

/// Makes the folder and every missing parent.
HRESULT CreateFolders(StringView path);
/// Makes the folder, whose parent is one. `SystemError::FileExists` when something else has its name.
HRESULT CreateFolder(StringView path);
/// Removes a file or a link, read-only or not.
HRESULT RemoveFile(StringView path);
/// Replaces what is at `to` in one step.
HRESULT RenameFile(StringView from, StringView to);
/// The same, of two names in the open folder.
HRESULT RenameFileIn(const Handle& folder, StringView from, StringView to);
/// Replaces nothing: when `to` is taken, by a link too, it is `SystemError::FileExists`.
HRESULT RenameFileIfFree(StringView from, StringView to);
HRESULT SetUnixMode(StringView path, uint32_t mode);
/// Of a folder that is no link.
HRESULT SetFolderWriteTime(StringView path, FILETIME time);
/// Of the attributes, only a file's FILE_ATTRIBUTE_READONLY has a meaning here.
HRESULT SetFileAttributes(StringView path, uint32_t attributes);

} // namespace NPlatform
