// What the tests of both protocols share.
#pragma once

#include "net/net_file.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "support/engine.h"
#include "support/servers.h"

#include <atomic>

namespace NTest {

inline constexpr HRESULT kTimedOut = StatusOf(SystemError::TimedOut);
inline constexpr HRESULT kHungUp = StatusOf(SystemError::ConnectionReset);

/// What the scripted servers serve.
inline constexpr uint64_t kTotal = 100'000;
inline const Bytes g_content = RandomBytes(kTotal);

inline std::string ContentFrom(uint64_t offset, size_t size = std::string::npos)
{
    return std::string(TextOf(g_content).substr(offset, size));
}

class RemoteFile {
public:
    HRESULT Open(const std::string& url) { return file_.NetFileOpen(NPlatform::FromUtf8(url)); }
    uint64_t Size() const { return file_.Size(); }

    /// A read that succeeds must bring the right bytes.
    HRESULT Read(uint64_t offset, size_t size)
    {
        Bytes buffer(size);
        size_t done = 0;
        RETURN_IF_FAILED(file_.NetFileReadAt(offset, buffer, done));
        EXPECT_TRUE(SameBytes(Slice(buffer, 0, done), Slice(g_content, offset, size)));
        return S_OK;
    }

    /// Only a read that is meant to time out is short of time, so a slow machine fails no test.
    HRESULT ReadExpecting(HRESULT expected, uint64_t offset, size_t size)
    {
        if (expected == kTimedOut)
            NPlatform::SetNetworkTimeout(std::chrono::milliseconds(200));
        const HRESULT status = Read(offset, size);
        NPlatform::SetNetworkTimeout(NPlatform::kDefaultNetworkTimeout);
        return status;
    }

private:
    CNetFile file_;
};

} // namespace NTest
