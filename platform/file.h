// An open file, read and written at given offsets.
#pragma once

#include "platform/file_system.h"
#include "platform/handle.h"
#include "tarvolo/status.h"
#include "tarvolo/types.h"

#include <new>
#include <vector>

namespace NPlatform {

/// A file opened for `Read` shares with other readers only; every other mode may also write, and shares with
/// no one. The locks are advisory, and a conflict is `SystemError::SharingViolation`.
enum class OpenMode {
    Read,
    ReadWrite,
    CreateNew,    ///< Fails when the name is taken, even by a link.
    CreateAlways, ///< Empties an existing file, unless it is in use.
};

/// An unbuffered file bypasses the system's cache where the file system takes transfers of 512 bytes that
/// way; elsewhere it stays buffered. Offsets and lengths must then be multiples of 512, and a buffer whose
/// address the file does not take is refused with `SystemError::InvalidUserBuffer`, before the system sees
/// it.
enum class Buffering { Buffered, Unbuffered };

/// Memory at a multiple of this address is taken by every unbuffered file.
inline constexpr size_t kBufferAlignment = 4096;

/// Memory for containers that an unbuffered file takes as they are.
template <class T>
struct DirectAllocator {
    using value_type = T;

    DirectAllocator() = default;
    template <class U>
    DirectAllocator(const DirectAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t count)
    {
        return static_cast<T*>(::operator new (count * sizeof(T), std::align_val_t{kBufferAlignment}));
    }
    void deallocate(T* data, size_t) noexcept
    {
        ::operator delete (data, std::align_val_t{kBufferAlignment});
    }

    template <class U>
    bool operator==(const DirectAllocator<U>&) const noexcept
    {
        return true;
    }
};

template <class T>
using DirectVector = std::vector<T, DirectAllocator<T>>;
using DirectBytes = DirectVector<uint8_t>;

/// What an unbuffered file takes as it is, as its file system reports it.
struct DirectAlignment {
    size_t memory = 1; ///< Of the buffer's address.
    size_t offset = 1; ///< Of offsets and lengths; never above 512.
    /// The file system's own block. A write that begins inside one that holds no data yet costs the system
    /// far more than one that begins at its start.
    size_t block = 1;
};

/// It has no position, so several threads may transfer at once. On a file that is not open, every transfer
/// fails.
class File {
public:
    /// Closes what was open. Anything but a regular file or a block device is refused without blocking.
    HRESULT Open(StringView path, OpenMode mode = OpenMode::Read, Buffering buffering = Buffering::Buffered);
    /// An empty file in the user's private temporary folder, which is gone once it is closed or the process
    /// dies.
    HRESULT CreateTemporary(Buffering buffering = Buffering::Buffered);
    /// An empty file in `folder` that has no name until `Link` gives it one, so that it is gone once it is
    /// closed or the process dies, however that ends. Where the file system cannot make one, it is
    /// `SystemError::NotSupported`. It is not locked: nothing else can reach it.
    HRESULT CreateUnnamed(StringView folder);
    /// The same in the open folder `folder`, whose path is `folderPath`, without a walk along that path.
    HRESULT CreateUnnamedIn(const Handle& folder, StringView folderPath);
    /// Gives the file another name, which must be free: else `SystemError::FileExists`.
    HRESULT Link(StringView path) const;
    /// Gives it the name `name` in the open folder.
    HRESULT LinkIn(const Handle& folder, StringView name) const;
    /// A path at which this very file can be opened while it is open, even when it has no name.
    String PathToReopen() const;
    /// Closes now, so as to learn of a write that the system failed late.
    HRESULT Close();
    /// Shares it as if it had been opened for `Read`. Unlike opening it anew, this lets no writer in between.
    void ShareWithReaders() const;
    /// Takes it from its readers as if it had been opened to write, and makes sure that its path still names
    /// it, as another may have put a new file in its place meanwhile. Either failure is
    /// `SystemError::SharingViolation`: after the first, the file may be held by no lock, and after the
    /// second it is held as if opened to write.
    HRESULT HoldExclusively() const;

    bool IsOpen() const { return static_cast<bool>(handle_); }
    bool IsUnbuffered() const { return buffering_ == Buffering::Unbuffered; }
    /// All ones for a buffered file.
    const DirectAlignment& Alignment() const { return alignment_; }
    bool TakesAddress(const void* address) const
    {
        return reinterpret_cast<uintptr_t>(address) % alignment_.memory == 0;
    }
    const String& Path() const { return path_; }
    /// For the rest of this layer. The file keeps it.
    int NativeHandle() const { return handle_.Get(); }

    /// Fills the buffer unless the file ends first; `done` is the count of bytes read.
    HRESULT ReadAt(uint64_t offset, MutableByteView buffer, size_t& done) const;
    /// The same, but a file that ends first is `SystemError::EndOfFile`.
    HRESULT ReadExactAt(uint64_t offset, MutableByteView buffer) const;
    /// Writes everything or fails; after a failure a first part may have been written.
    HRESULT WriteAt(uint64_t offset, ByteView data) const;

    HRESULT GetSize(uint64_t& size) const;
    /// Of the file that it holds, whatever names it has now.
    HRESULT GetId(FileId& id) const;
    HRESULT SetSize(uint64_t size) const;
    /// Returns once all that was written is on the disk.
    HRESULT Flush() const;
    /// Writes to the disk what the system holds back of the data, and waits for it; the file's records are
    /// left to the system.
    void WriteBack() const;
    HRESULT SetWriteTime(FILETIME time) const;
    /// As `SetFileAttributes` does by path.
    HRESULT SetAttributes(uint32_t attributes) const;

private:
    /// `path` is opened in the folder `folder`, as `openat` takes them; `name` is the folder's path.
    HRESULT CreateUnnamedAt(int folder, const std::string& path, String name);
    HRESULT LinkAt(int folder, StringView name) const;
    void Adopt(Handle handle, StringView path, Buffering buffering);
    HRESULT RetryOrFailure(uint64_t offset, ByteView buffer) const;

    Handle handle_;
    String path_;
    Buffering buffering_ = Buffering::Buffered;
    DirectAlignment alignment_;
};

/// The seam at which tests watch file operations and make them fail.
struct FileObserver {
    enum class Operation { OpenToRead, OpenToWrite, Read, Write, SetSize, Flush };

    struct Event {
        Operation operation;
        StringView path;
        uint64_t offset = 0; ///< For `SetSize`, the new size.
        uint64_t size = 0;
    };

    /// A failure becomes the result of the operation, which then does not take place.
    virtual HRESULT Before(const Event& event) = 0;

protected:
    ~FileObserver() = default;
};

/// Null removes it. No other thread may be using a file meanwhile.
void SetFileObserver(FileObserver* observer);

/// Whether `File::CreateTemporary` has a folder to make its files in, which it makes if need be: when the
/// user's temporary folder is missing, it is `SystemError::PathNotFound`.
HRESULT CheckTemporaryFolder();

} // namespace NPlatform
