#include "frame/file_format.h"

#include <algorithm>

HRESULT OpenWritableElseReadOnly(NPlatform::File& file, StringView path, NPlatform::Buffering buffering,
                                 bool& readOnly)
{
    using enum SystemError;
    constexpr std::array kMayStillBeReadable{AccessDenied, SharingViolation, LockFailed, LockViolation,
                                             WriteProtect};

    const HRESULT status = file.Open(path, NPlatform::OpenMode::ReadWrite, buffering);
    if (std::ranges::count(kMayStillBeReadable, status, StatusOf) == 0)
        return status;
    readOnly = true;
    return file.Open(path, NPlatform::OpenMode::Read);
}
