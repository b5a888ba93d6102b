#include "platform/random.h"

#include "platform/error.h"

#include <cerrno>

#include <sys/random.h>

namespace NPlatform {

HRESULT GetRandomBytes(MutableByteView buffer)
{
    while (!buffer.empty()) {
        const ssize_t count = getrandom(buffer.data(), buffer.size(), 0);
        if (count >= 0)
            buffer = buffer.subspan(static_cast<size_t>(count));
        else if (errno != EINTR)
            return HResultFromLastError();
    }
    return S_OK;
}

} // namespace NPlatform
