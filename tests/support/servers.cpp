/*
 * Gives tests real HTTP and FTP servers as child processes, and scripted ones inside the test
 * process. FileServer takes a free port from a short-lived Listener, starts the program on it and
 * returns once a connection succeeds. ScriptedServer keeps its Listener: one thread accepts, and
 * hands each Peer to a thread that runs the script.
 */
#include "support/servers.h"

#include "platform/socket.h"

#include <csignal>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace std::literals;

namespace NTest {
namespace {

constexpr timeval kPatience{.tv_sec = 20};
/// A client that asks without end fails its test, and does not hang it.
constexpr size_t kMostConnections = 1000;
const std::string kHost = "127.0.0.1";

Command NginxCommand(const Path& settings, const Path& folder, const std::string& port)
{
    // With no daemon and no master process the server is the very child that was started, so a
    // signal to it reaches all of it.
    std::string text =
        "daemon off; master_process off; pid nginx.pid; events {} http { access_log off; sendfile on;";
    for (const char* use : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        text += use + "_temp_path .;"s;
    text += "server { listen " + kHost + ":" + port + "; root \"" + folder.string() + "\"; } }";
    return {"nginx", "-p", settings, "-e", "stderr", "-c", WriteFile(settings / "nginx.conf", text)};
}

Command VsftpdCommand(const Path& settings, const Path& folder, const std::string& port)
{
    // The second line starts with the code and space that end an FTP reply, so a client that looks
    // for them within the text stops too soon.
    const Path banner = WriteFile(settings / "banner", "Welcome.\n220 is not the end\nof this banner.\n");
    return {"vsftpd",
            WriteFile(settings / "vsftpd.conf",
                      "listen=YES\nrun_as_launching_user=YES\nanonymous_enable=YES\n"
                      "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"),
            "-olisten_address=" + kHost,
            "-olisten_port=" + port,
            "-oanon_root=" + folder.string(),
            "-obanner_file=" + banner.string()};
}

Command PyftpdlibCommand(const Path& folder, const std::string& port)
{
    // The distribution's interpreter: another one on the search path would not have the package.
    return {"/usr/bin/python3", "-m", "pyftpdlib", "-i", kHost, "-p", port, "-d", folder, "-u", "alice", "-P",
            "p:ss/w@rd %"};
}

bool ComesUp(uint16_t port)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kPatience.tv_sec);
    for (; std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
        if (Succeeded(NPlatform::Socket().Connect(kHost, port)))
            return true;
    }
    return false;
}

} // namespace

FileServer::FileServer(ServerKind kind, const Path& folder)
{
    // The Listener lasts only for this statement, as the server must bind the same port.
    const uint16_t number = Listener().Port();
    const std::string port = std::to_string(number);
    switch (kind) {
    case ServerKind::Nginx:
        urlStart_ = "http://";
        process_.emplace(NginxCommand(settings_.Get(), folder, port));
        break;
    case ServerKind::Vsftpd:
        urlStart_ = "ftp://";
        process_.emplace(VsftpdCommand(settings_.Get(), folder, port));
        break;
    // The password's '@' and space stay bare, so the login ends at the last '@', not the first.
    case ServerKind::Pyftpdlib:
        // A ':' or a '/' in a password is written as an escape, as every client reads it.
        urlStart_ = "ftp://alice:p%3Ass%2Fw@rd %25@";
        process_.emplace(PyftpdlibCommand(folder, port));
        break;
    }
    urlStart_ += kHost + ":" + port + "/";
    if (!ComesUp(number)) {
        process_->Signal(SIGKILL);
        throw std::runtime_error("the server did not start: " + process_->Wait().err);
    }
}

std::string Peer::ReadLine() const
{
    std::string line;
    // Byte by byte, so that nothing after the line leaves the socket: Peer has no buffer to keep
    // it in. A timeout or an end drops a part line, while a blank line still gives its '\n'.
    for (char letter = 0; !line.ends_with('\n'); line += letter) {
        if (recv(socket_.Get(), &letter, 1, 0) != 1)
            return {};
    }
    return line;
}

bool Peer::Send(std::string_view text) const
{
    // Without MSG_NOSIGNAL a lost client could raise SIGPIPE and kill the test process. A part
    // sent counts as failure.
    return send(socket_.Get(), text.data(), text.size(), MSG_NOSIGNAL) == std::ssize(text);
}

void Peer::WaitUntilGone() const
{
    while (!ReadLine().empty()) {
    }
}

Listener::Listener() : socket_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    static std::once_flag prepared;
    std::call_once(prepared, [] { setenv("no_proxy", "*", 1); });

    // The connections inherit these options.
    const int yes = 1;
    setsockopt(socket_.Get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    for (const int timeout : {SO_RCVTIMEO, SO_SNDTIMEO})
        setsockopt(socket_.Get(), SOL_SOCKET, timeout, &kPatience, sizeof kPatience);

    // The port stays 0, so bind picks a free one, which getsockname writes back here.
    sockaddr_in address{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    auto* const plain = reinterpret_cast<sockaddr*>(&address);
    socklen_t size = sizeof address;
    if (bind(socket_.Get(), plain, size) != 0 || listen(socket_.Get(), SOMAXCONN) != 0 ||
        getsockname(socket_.Get(), plain, &size) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot listen");
    port_ = ntohs(address.sin_port);
}

std::optional<Peer> Listener::Accept() const
{
    // The listener's close-on-exec does not pass to connections; without the flag a child could
    // hold one open.
    NPlatform::Handle connection(accept4(socket_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    return connection ? std::optional(Peer(std::move(connection))) : std::nullopt;
}

void Listener::Stop() const
{
    // This wakes a thread blocked in accept4 and, unlike close, keeps the descriptor's number
    // taken meanwhile.
    shutdown(socket_.Get(), SHUT_RDWR);
}

// listener_ is declared before thread_, so it is ready when the thread starts and outlives its
// join.
ScriptedServer::ScriptedServer(std::function<void(const Peer&)> script)
    : thread_([this, script] {
          // These threads use script by reference; the vector joins them before the lambda that
          // holds it ends.
          std::vector<std::jthread> connections;
          for (std::optional<Peer> peer;
               connections.size() < kMostConnections && (peer = listener_.Accept());)
              connections.emplace_back([&script](const Peer own) { script(own); }, std::move(*peer));
          // Comes before those joins, so new clients are turned away while the last scripts run.
          listener_.Stop();
      })
{
}

std::string ScriptedServer::Address() const
{
    return kHost + ":" + std::to_string(listener_.Port());
}

void Transcript::Add(std::string entry)
{
    const std::scoped_lock lock(lock_);
    entries_.push_back(std::move(entry));
}

std::vector<std::string> Transcript::Take()
{
    const std::scoped_lock lock(lock_);
    return std::exchange(entries_, {});
}

} // namespace NTest
