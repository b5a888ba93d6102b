// Servers on 127.0.0.1, each on a free port. Making one tells this process and its children to use no proxy.
#pragma once

#include "platform/handle.h"
#include "support/programs.h"

#include <functional>
#include <mutex>
#include <thread>

namespace NTest {

enum class ServerKind {
    Nginx,
    Vsftpd,    ///< Anonymous, with a banner of several lines.
    Pyftpdlib, ///< With a login.
};

/// Somebody else's program that serves the files of a folder while this lives.
class FileServer {
public:
    FileServer(ServerKind kind, const Path& folder);

    std::string Url(const std::string& name) const { return urlStart_ + name; }

private:
    TempFolder settings_;
    std::string urlStart_;
    std::optional<Process> process_;
};

/// The server's end of a connection. It gives up on a client that is silent for some seconds.
class Peer {
public:
    explicit Peer(NPlatform::Handle socket) : socket_(std::move(socket)) {}

    /// With its line end; empty once the client has gone.
    std::string ReadLine() const;
    /// False once the client has gone.
    bool Send(std::string_view text) const;
    void WaitUntilGone() const;

private:
    NPlatform::Handle socket_;
};

class Listener {
public:
    Listener();

    uint16_t Port() const { return port_; }
    /// Nothing after `Stop`, or when nobody comes for some seconds.
    std::optional<Peer> Accept() const;
    void Stop() const;

private:
    NPlatform::Handle socket_;
    uint16_t port_ = 0;
};

/// Runs a test's script for each connection, on a thread of its own. The clients must go before this does.
class ScriptedServer {
public:
    explicit ScriptedServer(std::function<void(const Peer&)> script);
    ~ScriptedServer() { listener_.Stop(); }

    /// "127.0.0.1:PORT".
    std::string Address() const;

private:
    Listener listener_;
    std::jthread thread_;
};

/// What a script has seen, for the test's thread to look at.
class Transcript {
public:
    void Add(std::string entry);
    /// All since the last call.
    std::vector<std::string> Take();

private:
    std::mutex lock_;
    std::vector<std::string> entries_;
};

} // namespace NTest
