// The two ways in which a command ends early.
#pragma once

#include "tarvolo/status.h"
#include "tarvolo/types.h"

namespace NHost {

struct Failure {
    String subject;
    HRESULT status;
    String text = {}; ///< Shown in place of the engine's, where the host knows more.
};

struct UsageError {
    String text;
};

inline void ThrowIfFailed(HRESULT status, StringView subject)
{
    if (Failed(status))
        throw Failure{String(subject), status};
}

} // namespace NHost
