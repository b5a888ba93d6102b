#include "platform/file.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/path.h"

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace NPlatform {
namespace {

using enum FileObserver::Operation;

constexpr uint64_t kUnbufferedUnit = 512;
/// Larger blocks are not worth reading around a write.
constexpr size_t kLargestBlock = 64 * KiB;
constexpr uint64_t kLargestOffset = std::numeric_limits<off_t>::max();
constexpr mode_t kAnyoneMayWrite = 0666; // Less the user's mask.

constexpr const char* kOpenFiles = "/proc/self/fd";

FileObserver* g_observer = nullptr;

HRESULT Observe(const FileObserver::Event& event)
{
    return g_observer ? g_observer->Before(event) : S_OK;
}

int OpenFlags(OpenMode mode)
{
    switch (mode) {
    case OpenMode::Read: return O_RDONLY;
    case OpenMode::ReadWrite: return O_RDWR;
    case OpenMode::CreateNew: return O_RDWR | O_CREAT | O_EXCL;
    case OpenMode::CreateAlways: break;
    }
    return O_RDWR | O_CREAT;
}

HRESULT Lock(const Handle& file, bool exclusive)
{
    // A file system that has no locks still serves its files.
    const bool conflict =
        flock(file.Get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    return conflict ? StatusOf(SystemError::SharingViolation) : S_OK;
}

/// Makes the folder if it is missing. Another user may have made it first, so its owner and mode are checked.
HRESULT EnsurePrivateFolder(const std::string& path)
{
    // A folder on the way is missing.
    if (mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        return errno == ENOENT ? StatusOf(SystemError::PathNotFound) : HResultFromLastError();
    struct stat status {};
    RETURN_IF_FAILED(Checked(lstat(path.c_str(), &status)));
    const bool isPrivate =
        S_ISDIR(status.st_mode) && status.st_uid == geteuid() && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
    return isPrivate ? S_OK : StatusOf(SystemError::AccessDenied);
}

HRESULT GetCacheFolder(std::string& folder)
{
    const char* shared = secure_getenv("TMPDIR");
    folder = std::string(shared && *shared ? shared : "/tmp") + "/tarvolo-" + std::to_string(geteuid());
    RETURN_IF_FAILED(EnsurePrivateFolder(folder));
    folder += "/DVCache";
    return EnsurePrivateFolder(folder);
}

/// Of the device that holds the file, or that the file is; 0 when it is not known.
size_t LogicalSectorSize(int file, const struct statx& status)
{
    if (S_ISBLK(status.stx_mode)) {
        int size = 0;
        return ioctl(file, BLKSSZGET, &size) == 0 && size > 0 ? static_cast<size_t>(size) : 0;
    }
    // A partition has its queue in the folder of its disk.
    const std::string device =
        "/sys/dev/block/" + std::to_string(status.stx_dev_major) + ":" + std::to_string(status.stx_dev_minor);
    for (const char* queue : {"/queue", "/../queue"}) {
        size_t size = 0;
        if (std::ifstream(device + queue + "/logical_block_size") >> size)
            return size;
    }
    return 0;
}

/// What the kernel reports for direct transfers on the file, else what its device's sectors need. Nothing
/// when neither is known, or when a transfer of 512 bytes or a buffer of ours would be refused.
std::optional<DirectAlignment> DirectAlignmentOf(int file)
{
    struct statx status {};
    if (statx(file, "", AT_EMPTY_PATH, STATX_TYPE | STATX_DIOALIGN, &status) != 0)
        return std::nullopt;
    DirectAlignment alignment;
    if (status.stx_mask & STATX_DIOALIGN) {
        alignment.memory = status.stx_dio_mem_align;
        alignment.offset = status.stx_dio_offset_align;
    } else {
        alignment.memory = alignment.offset = LogicalSectorSize(file, status);
    }
    const auto fits = [](size_t value, size_t limit) { return std::has_single_bit(value) && value <= limit; };
    if (!fits(alignment.memory, kBufferAlignment) || !fits(alignment.offset, kUnbufferedUnit))
        return std::nullopt;
    alignment.block = fits(status.stx_blksize, kLargestBlock) ? status.stx_blksize : kUnbufferedUnit;
    alignment.block = std::max<size_t>(alignment.block, kUnbufferedUnit);
    return alignment;
}

} // namespace

void SetFileObserver(FileObserver* observer)
{
    g_observer = observer;
}

HRESULT CheckTemporaryFolder()
{
    std::string folder;
    return GetCacheFolder(folder);
}

HRESULT File::Open(StringView path, OpenMode mode, Buffering buffering)
{
    const String name(path); // `path` may be a view of `path_`.
    *this = {};
    const bool writes = mode != OpenMode::Read;
    RETURN_IF_FAILED(Observe({writes ? OpenToWrite : OpenToRead, name}));

    // Without O_NONBLOCK, opening a pipe would wait for its other end.
    Handle handle(open(ToNativePath(name).c_str(), OpenFlags(mode) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                       kAnyoneMayWrite));
    if (!handle)
        return StatusForPath(HResultFromLastError(), name);
    struct stat status {};
    RETURN_IF_FAILED(Checked(fstat(handle.Get(), &status)));
    if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode))
        return StatusOf(SystemError::AccessDenied);
    RETURN_IF_FAILED(Lock(handle, writes));
    if (mode == OpenMode::CreateAlways && status.st_size != 0)
        RETURN_IF_FAILED(Checked(ftruncate(handle.Get(), 0)));
    Adopt(std::move(handle), name, buffering);
    return S_OK;
}

HRESULT File::CreateTemporary(Buffering buffering)
{
    *this = {};
    std::string folder;
    RETURN_IF_FAILED(GetCacheFolder(folder));
    std::string path = folder + "/DV_XXXXXX";
    RETURN_IF_FAILED(Observe({OpenToWrite, FromNativePath(path)}));

    // Where the file system can, the file never has a name at all.
    Handle handle(open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!handle) {
        handle = Handle(mkostemp(path.data(), O_CLOEXEC));
        if (!handle || unlink(path.c_str()) != 0)
            return HResultFromLastError();
    }
    Adopt(std::move(handle), FromNativePath(path), buffering);
    return S_OK;
}

HRESULT File::CreateUnnamed(StringView folder)
{
    const String name(folder); // `folder` may be a view of `path_`.
    return CreateUnnamedAt(AT_FDCWD, name.empty() ? "." : ToNativePath(name), name);
}

HRESULT File::CreateUnnamedIn(const Handle& folder, StringView folderPath)
{
    return CreateUnnamedAt(folder.Get(), ".", String(folderPath));
}

HRESULT File::CreateUnnamedAt(int folder, const std::string& path, String name)
{
    // A name is given through the process's view of its open files, which may not be mounted.
    static const bool canLink = access(kOpenFiles, X_OK) == 0;
    *this = {};
    if (!canLink)
        return StatusOf(SystemError::NotSupported);
    RETURN_IF_FAILED(Observe({OpenToWrite, name}));

    Handle handle(openat(folder, path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kAnyoneMayWrite));
    if (!handle)
        return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? StatusOf(SystemError::NotSupported)
                                                                         : HResultFromLastError();
    Adopt(std::move(handle), name, Buffering::Buffered);
    return S_OK;
}

HRESULT File::Link(StringView path) const
{
    return LinkAt(AT_FDCWD, path);
}

HRESULT File::LinkIn(const Handle& folder, StringView name) const
{
    return LinkAt(folder.Get(), name);
}

HRESULT File::LinkAt(int folder, StringView name) const
{
    const std::string reopened = ToNativePath(PathToReopen());
    return Checked(linkat(AT_FDCWD, reopened.c_str(), folder, ToNativePath(name).c_str(), AT_SYMLINK_FOLLOW));
}

String File::PathToReopen() const
{
    return FromNativePath(std::string(kOpenFiles) + "/" + std::to_string(handle_.Get()));
}

void File::Adopt(Handle handle, StringView path, Buffering buffering)
{
    alignment_ = {};
    if (buffering == Buffering::Unbuffered) {
        // A file system that refuses O_DIRECT leaves the file buffered.
        const std::optional<DirectAlignment> direct = DirectAlignmentOf(handle.Get());
        if (direct && fcntl(handle.Get(), F_SETFL, O_DIRECT) == 0)
            alignment_ = *direct;
        else
            buffering = Buffering::Buffered;
    }
    path_ = path;
    buffering_ = buffering;
    handle_ = std::move(handle);
}

HRESULT File::Close()
{
    return IsOpen() ? Checked(close(handle_.Detach())) : S_OK;
}

void File::ShareWithReaders() const
{
    // No one else holds a lock that a shared one could conflict with.
    std::ignore = Lock(handle_, /*exclusive=*/false);
}

HRESULT File::HoldExclusively() const
{
    RETURN_IF_FAILED(Lock(handle_, /*exclusive=*/true));
    struct stat held {};
    struct stat named {};
    RETURN_IF_FAILED(Checked(fstat(handle_.Get(), &held)));
    const bool same = stat(ToNativePath(path_).c_str(), &named) == 0 && named.st_dev == held.st_dev &&
                      named.st_ino == held.st_ino;
    return same ? S_OK : StatusOf(SystemError::SharingViolation);
}

/// After a failed transfer: S_OK when it is worth another try, else its status.
HRESULT File::RetryOrFailure(uint64_t offset, ByteView buffer) const
{
    const int error = errno;
    if (error == EINTR)
        return S_OK;
    if (error != EINVAL || !IsUnbuffered() || (offset | buffer.size()) % kUnbufferedUnit != 0)
        return HResultFromErrorNumber(error);
    // Nothing is wrong with the request: the file system has said more than it takes, and only the cache can
    // serve it.
    const bool wasDirect = (fcntl(handle_.Get(), F_GETFL) & O_DIRECT) != 0;
    return wasDirect ? Checked(fcntl(handle_.Get(), F_SETFL, 0)) : HResultFromErrorNumber(error);
}

HRESULT File::ReadAt(uint64_t offset, MutableByteView buffer, size_t& done) const
{
    done = 0;
    RETURN_IF_FAILED(Observe({Read, path_, offset, buffer.size()}));
    if (!TakesAddress(buffer.data()))
        return StatusOf(SystemError::InvalidUserBuffer);
    if (offset > kLargestOffset - buffer.size())
        return S_OK;
    while (done < buffer.size()) {
        const MutableByteView rest = buffer.subspan(done);
        const ssize_t count =
            pread(handle_.Get(), rest.data(), rest.size(), static_cast<off_t>(offset + done));
        if (count < 0) {
            RETURN_IF_FAILED(RetryOrFailure(offset + done, rest));
            continue;
        }
        done += static_cast<size_t>(count);
        if (count == 0 || (IsUnbuffered() && done % kUnbufferedUnit != 0))
            break;
    }
    return S_OK;
}

HRESULT File::ReadExactAt(uint64_t offset, MutableByteView buffer) const
{
    size_t done = 0;
    RETURN_IF_FAILED(ReadAt(offset, buffer, done));
    return done == buffer.size() ? S_OK : StatusOf(SystemError::EndOfFile);
}

HRESULT File::WriteAt(uint64_t offset, ByteView data) const
{
    RETURN_IF_FAILED(Observe({Write, path_, offset, data.size()}));
    if (!TakesAddress(data.data()))
        return StatusOf(SystemError::InvalidUserBuffer);
    if (offset > kLargestOffset - data.size())
        return StatusOf(SystemError::DiskFull);
    while (!data.empty()) {
        const ssize_t count = pwrite(handle_.Get(), data.data(), data.size(), static_cast<off_t>(offset));
        if (count < 0) {
            RETURN_IF_FAILED(RetryOrFailure(offset, data));
            continue;
        }
        if (count == 0)
            return StatusOf(SystemError::DiskFull);
        offset += static_cast<size_t>(count);
        data = data.subspan(static_cast<size_t>(count));
    }
    return S_OK;
}

HRESULT File::GetId(FileId& id) const
{
    struct stat status {};
    RETURN_IF_FAILED(Checked(fstat(handle_.Get(), &status)));
    id = {.device = status.st_dev, .number = status.st_ino};
    return S_OK;
}

HRESULT File::GetSize(uint64_t& size) const
{
    // Unlike `fstat`, this knows the size of a block device too.
    const off_t end = lseek(handle_.Get(), 0, SEEK_END);
    if (end < 0)
        return HResultFromLastError();
    size = static_cast<uint64_t>(end);
    return S_OK;
}

HRESULT File::SetSize(uint64_t size) const
{
    RETURN_IF_FAILED(Observe({FileObserver::Operation::SetSize, path_, size}));
    return Checked(ftruncate(handle_.Get(), static_cast<off_t>(size)));
}

HRESULT File::Flush() const
{
    RETURN_IF_FAILED(Observe({FileObserver::Operation::Flush, path_}));
    return Checked(fdatasync(handle_.Get()));
}

void File::WriteBack() const
{
    // Only a hint: nothing is lost if it fails.
    sync_file_range(handle_.Get(), 0, 0,
                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
}

HRESULT File::SetWriteTime(FILETIME time) const
{
    const UnixTime since1970 = ToUnixTime(time);
    const std::array<timespec, 2> accessAndWrite{
        {{0, UTIME_OMIT}, {since1970.seconds, since1970.nanoseconds}}};
    return Checked(futimens(handle_.Get(), accessAndWrite.data()));
}

HRESULT File::SetAttributes(uint32_t attributes) const
{
    struct stat status {};
    RETURN_IF_FAILED(Checked(fstat(handle_.Get(), &status)));
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (!S_ISREG(status.st_mode) || readOnly == ((status.st_mode & S_IWUSR) == 0))
        return S_OK;
    constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
    return Checked(fchmod(handle_.Get(), readOnly ? status.st_mode & ~kWriteBits : status.st_mode | S_IWUSR));
}

} // namespace NPlatform
