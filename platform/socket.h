// A TCP connection over IPv4.
#pragma once

#include "platform/handle.h"
#include "tarvolo/status.h"
#include "tarvolo/types.h"

#include <chrono>

namespace NPlatform {

inline constexpr std::chrono::milliseconds kDefaultNetworkTimeout = std::chrono::seconds(30);

/// How long connecting, and each wait for a server, may take before it is `SystemError::TimedOut`.
std::chrono::milliseconds NetworkTimeout();
/// The seam at which tests shorten it. No other thread may be using the network meanwhile.
void SetNetworkTimeout(std::chrono::milliseconds timeout);

/// For one thread at a time. A connection that the other end has closed gives a status, never a signal.
class Socket {
public:
    /// Closes what was open. `host` is a dotted address, or a name whose first address is taken.
    HRESULT Connect(const std::string& host, uint16_t port);
    /// Connects to another port of the machine that `other` is connected to.
    HRESULT ConnectBeside(const Socket& other, uint16_t port);
    void Close() { handle_ = {}; }

    bool IsOpen() const { return static_cast<bool>(handle_); }
    /// Whether `Receive` would answer at once: with bytes, with the end or with a failure.
    bool HasInput() const;

    /// Sends everything or fails.
    HRESULT Send(ByteView data) const;
    /// Waits for at least one byte; `done` is 0 once the other end has closed the connection.
    HRESULT Receive(MutableByteView buffer, size_t& done) const;

private:
    HRESULT ConnectTo(uint32_t networkAddress, uint16_t port);

    Handle handle_;
};

} // namespace NPlatform
