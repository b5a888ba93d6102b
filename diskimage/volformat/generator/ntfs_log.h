#pragma once

#include "frame/bytes.h"

namespace NVOL {

inline constexpr size_t kLogFileSize = 2 * MiB;

/// The contents of $LogFile: a log that was closed cleanly, with nothing to replay.
Bytes CleanLogFile();

} // namespace NVOL
