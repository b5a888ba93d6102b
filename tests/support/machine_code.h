// Bytes that look like programs to the branch filters of archivers.
#pragma once

#include "frame/bytes.h"

namespace NTest {

/// x86 calls and jumps with targets on both sides of each limit of the filters, among other bytes.
Bytes MachineCode(size_t size);

} // namespace NTest
