/*
 * Closes a handle at most once, marking it invalid before the call.
 */
#include "platform/handle.h"

#include <unistd.h>

namespace NPlatform {

void CloseHandleGuard(int* handle)
{
    if (*handle != kInvalidHandle)
        close(std::exchange(*handle, kInvalidHandle));
}

} // namespace NPlatform
