// An open file, read and written at given offsets.
#pragma once

#include "platform/handle.h"
#include "tarvolo/status.h"
#include "tarvolo/types.h"

namespace NPlatform {

/// A file opened for `Read` shares with other readers only; every other mode may also write, and shares with
/// no one. The locks are advisory, and a conflict is `SystemError::SharingViolation`.
enum class OpenMode {
    Read,
    ReadWrite,
    CreateNew,    ///< Fails when the name is taken, even by a link.
    CreateAlways, ///< Empties an existing file, unless it is in use.
};

/// An unbuffered file bypasses the system's cache where the file system allows it. Offsets and lengths must
/// then be multiples of 512, and a buffer may be refused with `SystemError::InvalidUserBuffer`.
enum class Buffering { Buffered, Unbuffered };

/// No buffer at a multiple of this address is refused.
inline constexpr size_t kBufferAlignment = 4096;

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
    /// Gives the file another name, which must be free: else `SystemError::FileExists`.
    HRESULT Link(StringView path) const;
    /// A path at which this very file can be opened while it is open, even when it has no name.
    String PathToReopen() const;
    /// Closes now, so as to learn of a write that the system failed late.
    HRESULT Close();
    /// Shares it as if it had been opened for `Read`. Unlike opening it anew, this lets no writer in between.
    void ShareWithReaders() const;

    bool IsOpen() const { return static_cast<bool>(handle_); }
    bool IsUnbuffered() const { return buffering_ == Buffering::Unbuffered; }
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
    HRESULT SetSize(uint64_t size) const;
    /// Returns once all that was written is on the disk.
    HRESULT Flush() const;
    /// Starts to write to the disk what the system holds back, without waiting for it.
    void StartFlush() const;
    HRESULT SetWriteTime(FILETIME time) const;

private:
    void Adopt(Handle handle, StringView path, Buffering buffering);
    HRESULT RetryOrFailure(uint64_t offset, ByteView buffer) const;

    Handle handle_;
    String path_;
    Buffering buffering_ = Buffering::Buffered;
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

} // namespace NPlatform
