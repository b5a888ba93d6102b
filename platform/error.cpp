/*
 * Translates operating system error numbers into statuses and statuses into English texts, both
 * from one constant table. A failed call's `errno` goes through HResultFromLastError to
 * HResultFromErrorNumber, which scans the table by number; SystemMessage later scans the same
 * table by status. StatusForPath adjusts a status already obtained, for names that look like URLs.
 * Nothing here keeps state except `errno` itself, which must be read before another call can
 * change it.
 */
#include "platform/error.h"

#include <algorithm>
#include <cerrno>

namespace NPlatform {
namespace {

using enum SystemError;

struct KnownError {
    HRESULT status;
    // Unused places are filled with 0, so a row may list fewer than three numbers or none; a
    // fourth would not compile. Rows without numbers serve only the lookup of texts.
    std::array<int, 3> numbers; ///< The values of `errno` that it stands for.
    // Views a string literal, so what SystemMessage returns stays valid for the whole run.
    StringView text;
};

// Both lookups take the first match, so a number or status repeated in a later row would have no
// effect there. Several numbers may share a status, which makes the translation one-way: EACCES,
// EPERM and EISDIR all become AccessDenied.
constexpr KnownError kKnownErrors[] = {
    {StatusOf(InvalidFunction), {ENOSYS, ENOTTY}, u"The operation is not available."},
    {StatusOf(FileNotFound), {ENOENT}, u"The file was not found."},
    {StatusOf(PathNotFound), {ENOTDIR}, u"The path was not found."},
    {StatusOf(TooManyOpenFiles), {EMFILE, ENFILE}, u"Too many files are open."},
    {StatusOf(AccessDenied), {EACCES, EPERM, EISDIR}, u"Access is denied."},
    {StatusOf(InvalidHandle), {EBADF}, u"The file is not open."},
    {StatusOf(OutOfMemory), {ENOMEM, ENOBUFS}, u"There is not enough memory."},
    {StatusOf(NotSameDevice), {EXDEV}, u"The file cannot be moved to another disk."},
    {StatusOf(WriteProtect), {EROFS}, u"The disk is write-protected."},
    {StatusOf(NotReady), {ENOMEDIUM, ENXIO, ENODEV}, u"The device is not ready."},
    {StatusOf(GeneralFailure), {}, u"The operating system reported a failure."},
    {StatusOf(SharingViolation), {ETXTBSY}, u"The file is in use by another program."},
    {StatusOf(LockViolation), {}, u"A part of the file is locked by another program."},
    {StatusOf(EndOfFile), {}, u"The file ends too early."},
    {StatusOf(NotSupported), {EOPNOTSUPP, EAFNOSUPPORT}, u"The request is not supported."},
    {StatusOf(FileExists), {EEXIST}, u"The file already exists."},
    {StatusOf(InvalidParameter), {EINVAL, EOVERFLOW, ESPIPE}, u"An argument is not valid."},
    {StatusOf(BrokenPipe), {EPIPE}, u"The other end has stopped reading."},
    {StatusOf(DiskFull), {ENOSPC, EDQUOT, EFBIG}, u"There is not enough space on the disk."},
    {StatusOf(InvalidName), {EILSEQ}, u"The file name is not valid."},
    {StatusOf(ModuleNotFound), {}, u"A library could not be loaded."},
    {StatusOf(NegativeSeek), {}, u"The position lies before the start of the file."},
    {StatusOf(FolderNotEmpty), {ENOTEMPTY}, u"The folder is not empty."},
    {StatusOf(LockFailed), {ENOLCK}, u"The file cannot be locked."},
    {StatusOf(Busy), {EBUSY}, u"The device is busy."},
    {StatusOf(NameTooLong), {ENAMETOOLONG}, u"The path is too long."},
    {StatusOf(MessageNotFound), {}, u"There is no text for this status."},
    {StatusOf(NoAccess), {EFAULT}, u"The buffer cannot be accessed."},
    {StatusOf(IoDevice), {EIO}, u"The device could not read or write the data."},
    {StatusOf(InvalidUserBuffer), {}, u"The buffer is not suitable for this transfer."},
    {StatusOf(CannotResolveName), {ELOOP}, u"The path leads through too many links."},
    {StatusOf(NetworkUnreachable), {ENETUNREACH, ENETDOWN}, u"The network cannot be reached."},
    {StatusOf(ConnectionAborted), {ECONNABORTED}, u"The connection was aborted."},
    {StatusOf(ConnectionReset), {ECONNRESET}, u"The server closed the connection."},
    {StatusOf(NotConnected), {ENOTCONN}, u"There is no connection."},
    {StatusOf(TimedOut), {ETIMEDOUT}, u"The server did not answer in time."},
    {StatusOf(ConnectionRefused), {ECONNREFUSED}, u"The server refused the connection."},
    {StatusOf(HostUnreachable), {EHOSTUNREACH}, u"The server cannot be reached."},
    {StatusOf(HostNotFound), {}, u"The name of the server is not known."},
    {E_NOTIMPL, {}, u"The operation is not implemented."},
    {E_NOINTERFACE, {}, u"The interface is not supported."},
    {E_ABORT, {}, u"The operation was cancelled."},
    {STG_E_INVALIDFUNCTION, {}, u"The stream cannot do that."},
};

} // namespace

HRESULT HResultFromLastError()
{
    return HResultFromErrorNumber(errno);
}

HRESULT HResultFromErrorNumber(int number)
{
    // Must come before the search: 0 would match the padding of the first row, which lists two
    // numbers, and come out as InvalidFunction.
    if (number == 0)
        return E_FAIL;
    for (const KnownError& error : kKnownErrors) {
        if (std::ranges::count(error.numbers, number) != 0)
            return error.status;
    }
    // A number in no row, such as EINTR, still becomes a failure, and one that has a text in the
    // table.
    return StatusOf(GeneralFailure);
}

HRESULT StatusForPath(HRESULT status, StringView path)
{
    const bool isUrl = path.find(u"://") != StringView::npos;
    return isUrl && status == StatusOf(FileNotFound) ? StatusOf(InvalidName) : status;
}

StringView SystemMessage(HRESULT status)
{
    // Compares whole statuses, so success or a failure without a row finds nothing and gives the
    // empty view.
    const auto* error = std::ranges::find(kKnownErrors, status, &KnownError::status);
    return error == std::end(kKnownErrors) ? StringView() : error->text;
}

} // namespace NPlatform
