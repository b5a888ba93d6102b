// Passwords come from a file or from a prompt, never from the argument list, which every user can read.
#pragma once

#include "tarvolo/bstr.h"

#include <optional>

namespace NHost {

/// The password that opens `subject`: the first line of the file or, without one, what the user types.
Bstr ObtainPassword(const std::optional<String>& file, StringView subject);

/// The same for a password to be set: the user types it twice, and it must not be empty.
Bstr ObtainNewPassword(const std::optional<String>& file, StringView subject);

} // namespace NHost
