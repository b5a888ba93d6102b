/*
 * Turns each path into its native form and answers or changes things through Linux system calls.
 * Queries about a single path mostly pass through Describe, whose flags decide whether a link or
 * its target is described. ListFolder combines the directory loop ForEachName with Describe, and
 * TreeWalk recurses over its results. Failures come back as HRESULTs, in many places made from
 * errno, which has to be read before another call can change it. No state is kept between calls,
 * so an answer holds only for the moment of the look.
 */
#include "platform/file_system.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/handle.h"
#include "platform/path.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace NPlatform {
namespace {

// Making a file read-only clears all three, while making it writable again sets the owner's bit
// alone.
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

FILETIME TimeOf(const statx_timestamp& time)
{
    return FromUnixTime({time.tv_sec, time.tv_nsec});
}

// `name` is looked up from `folder`, an open handle or AT_FDCWD for the current folder. `info` is
// written only on success; ListFolder relies on that.
HRESULT Describe(int folder, const char* name, int flags, FileInfo& info)
{
    struct statx status {};
    // AT_NO_AUTOMOUNT keeps a mere look from mounting something.
    RETURN_IF_FAILED(
        Checked(statx(folder, name, flags | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &status)));

    // Not every file system records a creation time; without the mask bit, the write time stands
    // in. Assigning the whole struct also resets kind to Special and size to 0, so a reused `info`
    // keeps nothing old.
    info = {.unixMode = status.stx_mode,
            .creationTime = TimeOf(status.stx_mask & STATX_BTIME ? status.stx_btime : status.stx_mtime),
            .accessTime = TimeOf(status.stx_atime),
            .writeTime = TimeOf(status.stx_mtime),
            .id = {makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino}};
    // A folder leaves here, before the write bit is looked at, so it is never marked read-only.
    if (S_ISDIR(status.stx_mode)) {
        info.kind = FileKind::Folder;
        info.attributes = FILE_ATTRIBUTE_DIRECTORY;
        return S_OK;
    }
    // The owner's write bit alone decides: mode 0444 is read-only, 0644 is not.
    info.attributes = FILE_ATTRIBUTE_ARCHIVE | (status.stx_mode & S_IWUSR ? 0 : FILE_ATTRIBUTE_READONLY);
    if (S_ISREG(status.stx_mode)) {
        info.kind = FileKind::Regular;
        info.size = status.stx_size;
    }
    return S_OK;
}

/// Calls `visit(folder handle, name)` for each entry but "." and "..".
HRESULT ForEachName(StringView path, const std::function<HRESULT(int, const char*)>& visit)
{
    const auto close = [](DIR* folder) { closedir(folder); };
    // An empty path means the current folder.
    const std::unique_ptr<DIR, decltype(close)> folder(
        opendir(path.empty() ? "." : ToNativePath(path).c_str()));
    if (!folder)
        return HResultFromLastError();
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // The visitor may have set errno, so it is cleared before each read.
        errno = 0;
        const dirent* entry = readdir(folder.get());
        if (!entry)
            return errno == 0 ? S_OK : HResultFromLastError();
        const std::string_view name = entry->d_name;
        // The handle belongs to the open DIR: a visitor may use it during the call but must not
        // close it.
        if (name != "." && name != "..")
            RETURN_IF_FAILED(visit(dirfd(folder.get()), entry->d_name));
    }
}

class TreeWalk {
public:
    // The visitor is kept by reference and must outlive the walk.
    TreeWalk(StringView root, const TreeVisitor& visitor) : root_(root), visitor_(visitor)
    {
        // The file system's root is its own parent.
        FileInfo info;
        // Collects the root and its ancestors, so that a link to one of them is not entered. For
        // /a/b these are b, a and /; the next step gives / again and ends the loop.
        for (String path = root_; Succeeded(GetFileInfo(path, info)) && !IsAbove(info.id); path += u"/..")
            above_.push_back(info.id);
    }

    HRESULT Visit(const String& folder)
    {
        std::vector<FolderEntry> entries;
        // The listing is complete and its folder closed before the recursion, so open handles do
        // not pile up with depth. If the visitor returns success for an unreadable folder, the
        // walk goes on with its siblings.
        if (const HRESULT status = ListFolder(JoinPath(root_, folder), entries); Failed(status))
            return visitor_.onUnreadableFolder(folder, status);

        // The root's prefix is empty, so paths read "a" and "a\b", without a leading separator.
        const String prefix = folder.empty() ? folder : folder + u'\\';
        for (const FolderEntry& entry : entries) {
            const String path = prefix + entry.name;
            RETURN_IF_FAILED(visitor_.onEntry(path, entry.info));
            if (MayEnter(entry)) {
                // The id stays on the stack just while the folder's contents are visited; a
                // sibling may lead to the same folder again. A failure skips the pop, but it also
                // ends the walk.
                above_.push_back(entry.info.id);
                RETURN_IF_FAILED(Visit(path));
                above_.pop_back();
            }
        }
        return S_OK;
    }

private:
    /// Folders that each hold two links to the next would double the listing at every level.
    static constexpr unsigned kMostLinksToOneFolder = 64;

    bool IsAbove(FileId id) const { return std::ranges::count(above_, id) != 0; }

    // Has a side effect: each link that gets past the first test is counted against its target.
    // The 64th link to a folder is still entered, the 65th is only reported. Real folders are not
    // limited.
    bool MayEnter(const FolderEntry& entry)
    {
        if (entry.info.kind != FileKind::Folder || IsAbove(entry.info.id))
            return false;
        return !entry.isLink || ++linksFollowed_[entry.info.id] <= kMostLinksToOneFolder;
    }

    const String root_;
    const TreeVisitor& visitor_;
    // The root and its ancestors, then the folders entered on the way to the current one.
    std::vector<FileId> above_;
    std::map<FileId, unsigned> linksFollowed_;
};

} // namespace

HRESULT GetFileInfo(StringView path, FileInfo& info)
{
    return StatusForPath(Describe(AT_FDCWD, ToNativePath(path).c_str(), 0, info), path);
}

StringView SpecialKindOf(const FileInfo& info)
{
    // Only ListFolder leaves a link's own mode in place, when its target could not be described;
    // GetFileInfo follows links.
    switch (info.unixMode & S_IFMT) {
    case S_IFIFO: return u"a pipe";
    case S_IFSOCK: return u"a socket";
    case S_IFCHR: return u"a device";
    case S_IFBLK: return u"a block device";
    case S_IFLNK: return u"a link that leads nowhere";
    default: return u"neither a file nor a folder";
    }
}

bool IsBlockDevice(const FileInfo& info)
{
    return S_ISBLK(info.unixMode);
}

// Follows links, so one that leads nowhere does not count as existing.
bool PathExists(StringView path)
{
    FileInfo info;
    return Succeeded(GetFileInfo(path, info));
}

bool IsFolder(StringView path)
{
    FileInfo info;
    return Succeeded(GetFileInfo(path, info)) && info.kind == FileKind::Folder;
}

bool IsLink(StringView path)
{
    FileInfo info;
    return Succeeded(Describe(AT_FDCWD, ToNativePath(path).c_str(), AT_SYMLINK_NOFOLLOW, info)) &&
           S_ISLNK(info.unixMode);
}

namespace {

PlaceKind KindAt(int folder, const std::string& name)
{
    FileInfo info;
    if (Failed(Describe(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, info)))
        return PlaceKind::Free;
    // Has to come before the test of kind: Describe gives an unfollowed link the kind Special,
    // which would end up as Other.
    if (S_ISLNK(info.unixMode))
        return PlaceKind::Link;
    return info.kind == FileKind::Folder ? PlaceKind::Folder : PlaceKind::Other;
}

} // namespace

PlaceKind KindOfPlace(StringView path)
{
    return KindAt(AT_FDCWD, ToNativePath(path));
}

PlaceKind KindOfPlaceIn(const Handle& folder, StringView name)
{
    // The lookup starts at the open folder, so it still finds the right place after that folder is
    // renamed. An absolute name would ignore the handle.
    return KindAt(folder.Get(), ToNativePath(name));
}

HRESULT OpenFolder(StringView path, Handle& folder)
{
    // O_PATH needs no read permission on the folder, but the handle serves only as a starting
    // point for other calls, not for listing. The assignment closes whatever `folder` held before.
    folder = Handle(
        open(path.empty() ? "." : ToNativePath(path).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return folder ? S_OK : HResultFromLastError();
}

HRESULT GetFolderId(const Handle& folder, FileId& id)
{
    FileInfo info;
    // AT_EMPTY_PATH describes the open handle itself, whatever its path leads to by now.
    RETURN_IF_FAILED(Describe(folder.Get(), "", AT_EMPTY_PATH, info));
    id = info.id;
    return S_OK;
}

HRESULT ListFolder(StringView folder, std::vector<FolderEntry>& entries)
{
    entries.clear();
    return ForEachName(folder, [&](int handle, const char* name) {
        FileInfo info;
        const HRESULT status = Describe(handle, name, AT_SYMLINK_NOFOLLOW, info);
        if (status == StatusOf(SystemError::FileNotFound))
            return S_OK; // Removed since the folder was read.
        RETURN_IF_FAILED(status);
        const bool isLink = S_ISLNK(info.unixMode);
        // Tries to replace the link's details with its target's. If that fails, `info` still
        // describes the link, with kind Special. `isLink` is taken beforehand because the mode may
        // change here.
        if (isLink)
            std::ignore = Describe(handle, name, 0, info);
        entries.push_back({FromNativePath(name), info, isLink});
        return S_OK;
    });
}

HRESULT WalkTree(StringView root, const TreeVisitor& visitor)
{
    // The root itself is not passed to `onEntry`, only what is below it.
    return TreeWalk(root, visitor).Visit({});
}

String FindCompanion(StringView path)
{
    if (PathExists(path))
        return String(path);
    std::vector<String> matches;
    // If the folder cannot be read, the matches found so far decide. For "Disc.bin", a lone
    // "disc.BIN" is taken; "disc.bin" beside "DISC.BIN" is ambiguous and gives `path` back.
    std::ignore = ForEachName(FolderOf(path), [&](int, const char* name) {
        if (String candidate = FromNativePath(name); EqualsNoCase(candidate, FileName(path)))
            matches.push_back(std::move(candidate));
        return S_OK;
    });
    return matches.size() == 1 ? JoinPath(FolderOf(path), matches.front()) : String(path);
}

HRESULT ResolvePath(StringView path, String& resolved)
{
    std::error_code error;
    // `resolved` is overwritten even on failure, so it has a meaning only with S_OK.
    resolved = FromNativePath(std::filesystem::canonical(ToNativePath(path), error).native());
    return error ? HResultFromErrorNumber(error.value()) : S_OK;
}

String FullPath(StringView path)
{
    String folder;
    // Only the folder is resolved. The last name is put back as it was, so it may be a link or not
    // exist yet.
    const HRESULT status = ResolvePath(JoinPath(FolderOf(path), u"."), folder);
    return Succeeded(status) ? JoinPath(folder, FileName(path)) : String(path);
}

std::optional<String> PlaceBelow(StringView folder, StringView path, bool isFolder)
{
    // No file system takes a deeper one, and each level costs a look at the disk.
    constexpr size_t kDeepestPath = 2048;

    const auto names = PlainNamesOf(path);
    // An empty list of names stands for `folder` itself, which only a folder can be.
    if (!names || names->size() > kDeepestPath || (names->empty() && !isFolder))
        return std::nullopt;
    String place(folder);
    for (const StringView& name : *names) {
        place = JoinPath(place, name);
        // For the names a, b, c, a file has a and a\b checked, a folder a\b\c as well. Addresses
        // are compared, not text, because a name may occur twice, as in a\a. Names that do not
        // exist yet pass.
        if ((isFolder || &name != &names->back()) && IsLink(place))
            return std::nullopt;
    }
    return place;
}

HRESULT GetFreeSpace(StringView path, uint64_t& bytes)
{
    struct statvfs volume {};
    RETURN_IF_FAILED(Checked(statvfs(ToNativePath(path).c_str(), &volume)));
    // f_bavail leaves out blocks reserved for the superuser and counts in units of f_frsize: 1000
    // blocks of 4096 give 4,096,000 bytes. Widening first keeps the product in 64 bits.
    bytes = uint64_t{volume.f_bavail} * volume.f_frsize;
    return S_OK;
}

bool HasFileSizeLimit()
{
    rlimit limit{};
    // The soft limit is the one the kernel enforces.
    return getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

HRESULT CheckWritable(StringView path)
{
    return access(ToNativePath(path).c_str(), W_OK) == 0 ? S_OK : HResultFromLastError();
}

HRESULT CreateFolders(StringView path)
{
    if (path.empty() || IsFolder(path))
        return S_OK;
    const std::string native = ToNativePath(path);
    for (size_t end = 0; end != std::string::npos;) {
        // For "a/b/c" this makes "a", "a/b", then the whole path, when no slash is left. Searching
        // from `end + 1` skips the leading slash of an absolute path.
        end = native.find('/', end + 1);
        if (mkdir(native.substr(0, end).c_str(), S_IRWXU | S_IRWXG | S_IRWXO) != 0 && errno != EEXIST)
            return HResultFromLastError();
    }
    // EEXIST was accepted above for folders already there, but it also comes when a file has the
    // last name; this tells them apart.
    return IsFolder(path) ? S_OK : StatusOf(SystemError::FileExists);
}

HRESULT CreateFolder(StringView path)
{
    if (mkdir(ToNativePath(path).c_str(), S_IRWXU | S_IRWXG | S_IRWXO) == 0)
        return S_OK;
    if (errno != EEXIST)
        return HResultFromLastError();
    // IsFolder follows links, so a link to a folder counts as success.
    return IsFolder(path) ? S_OK : StatusOf(SystemError::FileExists);
}

HRESULT RemoveFile(StringView path)
{
    return Checked(unlink(ToNativePath(path).c_str()));
}

HRESULT RenameFile(StringView from, StringView to)
{
    // Both paths must be on one file system, or rename fails with EXDEV.
    return Checked(rename(ToNativePath(from).c_str(), ToNativePath(to).c_str()));
}

HRESULT RenameFileIn(const Handle& folder, StringView from, StringView to)
{
    return Checked(
        renameat(folder.Get(), ToNativePath(from).c_str(), folder.Get(), ToNativePath(to).c_str()));
}

HRESULT RenameFileIfFree(StringView from, StringView to)
{
    const std::string native = ToNativePath(to);
    if (renameat2(AT_FDCWD, ToNativePath(from).c_str(), AT_FDCWD, native.c_str(), RENAME_NOREPLACE) == 0)
        return S_OK;
    // These two mean that the file system or the kernel lacks the flag; other errors are final.
    if (errno != EINVAL && errno != ENOSYS)
        return HResultFromLastError();
    // The file system cannot do it in one step.
    if (PathExists(to) || IsLink(to))
        return StatusOf(SystemError::FileExists);
    // Both looks were needed to get here: a link that leads nowhere is seen by IsLink alone.
    return RenameFile(from, to);
}

HRESULT SetUnixMode(StringView path, uint32_t mode)
{
    // Drops the file type, set-ID and sticky bits, so a whole `unixMode` can be passed in.
    return Checked(chmod(ToNativePath(path).c_str(), mode & ACCESSPERMS));
}

HRESULT SetFolderWriteTime(StringView path, FILETIME time)
{
    // futimens does not accept an O_PATH handle, so OpenFolder would not do here.
    const Handle folder(open(ToNativePath(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return HResultFromLastError();
    const UnixTime since1970 = ToUnixTime(time);
    // UTIME_OMIT leaves the access time as it is.
    const std::array<timespec, 2> accessAndWrite{
        {{0, UTIME_OMIT}, {since1970.seconds, since1970.nanoseconds}}};
    return Checked(futimens(folder.Get(), accessAndWrite.data()));
}

HRESULT SetFileAttributes(StringView path, uint32_t attributes)
{
    FileInfo info;
    RETURN_IF_FAILED(GetFileInfo(path, info));
    // The XOR keeps the bits that differ; if read-only is not among them, the mode is left
    // untouched.
    if (info.kind != FileKind::Regular || ((info.attributes ^ attributes) & FILE_ATTRIBUTE_READONLY) == 0)
        return S_OK;
    // Going back and forth can lose bits: 0664 becomes 0444, then 0644.
    const mode_t mode =
        attributes & FILE_ATTRIBUTE_READONLY ? info.unixMode & ~kWriteBits : info.unixMode | S_IWUSR;
    return SetUnixMode(path, mode);
}

} // namespace NPlatform
