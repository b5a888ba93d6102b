// The operating system's errors as statuses, and their texts.
#pragma once

#include "tarvolo/status.h"
#include "tarvolo/types.h"

namespace NPlatform {

/// The status of the system call that has just failed on this thread. It is never a success: when the
/// system names no error, it is E_FAIL.
HRESULT HResultFromLastError();

/// The same for an error number in hand.
HRESULT HResultFromErrorNumber(int number);

/// The status of a system call that answers 0 when it succeeds.
inline HRESULT Checked(int result)
{
    return result == 0 ? S_OK : HResultFromLastError();
}

/// A URL that is not found as a file is `SystemError::InvalidName`, with which a format declines it.
HRESULT StatusForPath(HRESULT status, StringView path);

/// The text of a `SystemError` or of a standard status; empty for any other.
StringView SystemMessage(HRESULT status);

} // namespace NPlatform
