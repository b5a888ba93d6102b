/*
 * Gives a non-blocking TCP socket blocking behaviour with a time limit. Both ways to connect end
 * in `ConnectTo`, which stores the handle only once the connection stands. `Send` and `Receive`
 * try the system call first and go through `RetryOrFailure` to `WaitFor` only when it fails. The
 * limit is one unlocked global for all sockets.
 */
#include "platform/socket.h"

#include "platform/error.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace NPlatform {
namespace {

using namespace std::chrono;

// It limits each wait, not a whole transfer: with 30 seconds, a server that sends one byte every
// 20 seconds never times out.
milliseconds g_timeout = kDefaultNetworkTimeout;

HRESULT WaitFor(const Handle& socket, short events, milliseconds timeout)
{
    // The deadline is fixed once, so that signals which interrupt `poll` do not prolong the wait.
    const auto deadline = steady_clock::now() + timeout;
    for (;;) {
        // Rounding up keeps a rest of 0.4 ms from becoming a wait of 0. A negative number would
        // make `poll` wait without limit, hence the `max`.
        const auto left = std::max(ceil<milliseconds>(deadline - steady_clock::now()), 0ms);
        pollfd wanted{socket.Get(), events, 0};
        const int ready = poll(&wanted, 1, static_cast<int>(left.count()));
        // `poll` also reports errors and hang-ups as ready, though not asked for; the caller's
        // next call on the socket brings them to light.
        if (ready >= 0)
            return ready > 0 ? S_OK : StatusOf(SystemError::TimedOut);
        if (errno != EINTR)
            return HResultFromLastError();
    }
}

/// After a failed transfer: S_OK when it is time for another try, else its status.
HRESULT RetryOrFailure(const Handle& socket, short events)
{
    // `errno` must still be that of the failed transfer, so no other call may come between.
    return errno == EAGAIN || errno == EINTR ? WaitFor(socket, events, g_timeout) : HResultFromLastError();
}

} // namespace

milliseconds NetworkTimeout()
{
    return g_timeout;
}

void SetNetworkTimeout(milliseconds timeout)
{
    g_timeout = timeout;
}

HRESULT Socket::Connect(const std::string& host, uint16_t port)
{
    Close();
    const addrinfo wanted{.ai_family = AF_INET, .ai_socktype = SOCK_STREAM};
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &wanted, &found) != 0)
        return StatusOf(SystemError::HostNotFound);
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, freeaddrinfo);
    return ConnectTo(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr, port);
}

HRESULT Socket::ConnectBeside(const Socket& other, uint16_t port)
{
    Close();
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    // The peer's address is already in network order and is passed on as it is; only the port gets
    // converted.
    RETURN_IF_FAILED(Checked(getpeername(other.handle_.Get(), reinterpret_cast<sockaddr*>(&peer), &size)));
    return ConnectTo(peer.sin_addr.s_addr, port);
}

HRESULT Socket::ConnectTo(uint32_t networkAddress, uint16_t port)
{
    Handle handle(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!handle)
        return HResultFromLastError();
    const sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {networkAddress}};
    if (connect(handle.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS)
        return HResultFromLastError();

    // A pending connection becomes writable when it is made and also when it is refused. Only
    // `SO_ERROR` tells which.
    RETURN_IF_FAILED(WaitFor(handle, POLLOUT, g_timeout));
    int error = 0;
    socklen_t size = sizeof error;
    RETURN_IF_FAILED(Checked(getsockopt(handle.Get(), SOL_SOCKET, SO_ERROR, &error, &size)));
    if (error != 0)
        return HResultFromErrorNumber(error);
    handle_ = std::move(handle);
    return S_OK;
}

bool Socket::HasInput() const
{
    return Succeeded(WaitFor(handle_, POLLIN, 0ms));
}

HRESULT Socket::Send(ByteView data) const
{
    while (!data.empty()) {
        // `MSG_NOSIGNAL` turns a closed connection into an error instead of a `SIGPIPE`, which
        // would by default end the process. The kernel may take only part of the data.
        const ssize_t count = send(handle_.Get(), data.data(), data.size(), MSG_NOSIGNAL);
        if (count < 0)
            RETURN_IF_FAILED(RetryOrFailure(handle_, POLLOUT));
        else
            data = data.subspan(static_cast<size_t>(count));
    }
    return S_OK;
}

HRESULT Socket::Receive(MutableByteView buffer, size_t& done) const
{
    done = 0;
    ssize_t count = 0;
    while ((count = recv(handle_.Get(), buffer.data(), buffer.size(), 0)) < 0)
        RETURN_IF_FAILED(RetryOrFailure(handle_, POLLIN));
    // An empty buffer would give 0 too, so the end can be recognised only with room for a byte.
    done = static_cast<size_t>(count);
    return S_OK;
}

} // namespace NPlatform
