#include "platform/console.h"

#include "platform/error.h"
#include "platform/handle.h"
#include "platform/path.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace NPlatform {
namespace {

std::atomic<bool> g_interrupted = false;
std::atomic<bool> g_catching = false;

void OnInterrupt(int number)
{
    g_interrupted = true;
    // The signal has its usual effect again by now.
    if (!g_catching)
        std::raise(number);
}

/// After a failed transfer: S_OK when it is worth another try, else its status.
HRESULT RetryOrFailure()
{
    return errno != EINTR ? HResultFromLastError() : WasInterrupted() ? E_ABORT : S_OK;
}

HRESULT WriteAll(int handle, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t count = write(handle, bytes.data(), bytes.size());
        if (count < 0)
            RETURN_IF_FAILED(RetryOrFailure());
        else
            bytes.remove_prefix(static_cast<size_t>(count));
        if (!bytes.empty() && WasInterrupted())
            return E_ABORT;
    }
    return S_OK;
}

enum class Until { BufferFull, EndOfLine };

HRESULT Read(int handle, Until until, MutableByteView buffer, size_t& done)
{
    for (done = 0; done < buffer.size();) {
        if (WasInterrupted())
            return E_ABORT;
        const ssize_t count = read(handle, &buffer[done], buffer.size() - done);
        if (count < 0) {
            RETURN_IF_FAILED(RetryOrFailure());
            continue;
        }
        done += static_cast<size_t>(count);
        if (count == 0 || (until == Until::EndOfLine && std::ranges::count(buffer.first(done), '\n') != 0))
            break;
    }
    return S_OK;
}

} // namespace

bool IsTerminal(OutputStream stream)
{
    return isatty(static_cast<int>(stream)) != 0;
}

bool InputIsTerminal()
{
    return isatty(STDIN_FILENO) != 0;
}

void CatchInterrupts()
{
    g_catching = true;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal that whoever started us has switched off stays off.
        struct sigaction before {};
        if (sigaction(number, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(number, &action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

void StopCatchingInterrupts()
{
    g_catching = false;
}

bool WasInterrupted()
{
    return g_interrupted;
}

void RaiseLimitOfOpenFiles()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

HRESULT WriteOutput(OutputStream stream, std::string_view bytes)
{
    return WriteAll(static_cast<int>(stream), bytes);
}

std::optional<uint64_t> InputSize()
{
    struct stat status {};
    const off_t position = lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (position < 0 || fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return std::max<off_t>(status.st_size - position, 0);
}

HRESULT ReadInput(MutableByteView buffer, size_t& done)
{
    return Read(STDIN_FILENO, Until::BufferFull, buffer, done);
}

HRESULT ReadHiddenLine(std::string_view prompt, MutableByteView buffer, size_t& done)
{
    const Handle terminal(open("/dev/tty", O_RDWR | O_CLOEXEC));
    termios usual{};
    if (!terminal || tcgetattr(terminal.Get(), &usual) != 0)
        return StatusOf(SystemError::NotReady);

    termios hidden = usual;
    hidden.c_lflag &= ~tcflag_t{ECHO};
    RETURN_IF_FAILED(Checked(tcsetattr(terminal.Get(), TCSAFLUSH, &hidden)));
    HRESULT status = WriteAll(terminal.Get(), prompt);
    if (Succeeded(status))
        status = Read(terminal.Get(), Until::EndOfLine, buffer, done);
    // Flushing keeps the rest of an overlong line from the shell.
    tcsetattr(terminal.Get(), TCSAFLUSH, &usual);
    std::ignore = WriteAll(terminal.Get(), "\n");
    return status;
}

HRESULT ReadFirstLine(StringView path, MutableByteView buffer, size_t& done)
{
    const Handle file(open(ToNativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    return file ? Read(file.Get(), Until::EndOfLine, buffer, done) : HResultFromLastError();
}

} // namespace NPlatform
