#include "platform/console.h"

#include "platform/error.h"
#include "platform/handle.h"
#include "platform/path.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include <climits>
#include <pthread.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace NPlatform {

/// A path to remove before a signal ends the program. Slots are reused and never freed, since a handler on
/// another thread may be walking the list at any moment.
struct RemovedIfEnded::Slot {
    enum State { Free, Filling, Armed, Removing };

    std::atomic<int> state = Filling;
    Slot* next = nullptr;
    std::array<char, PATH_MAX> path{};
};

namespace {

std::atomic<bool> g_interrupted = false;
std::atomic<bool> g_catching = false;
std::atomic<int> g_holders = 0;
std::atomic<int> g_endingSignal = 0;

constexpr std::array kInterrupts{SIGINT, SIGTERM, SIGHUP};

using Slot = RemovedIfEnded::Slot;

std::atomic<Slot*> g_slots = nullptr;

/// Only what is safe in a signal handler.
[[noreturn]] void EndBySignal(int number)
{
    for (Slot* slot = g_slots.load(); slot; slot = slot->next) {
        int armed = Slot::Armed;
        if (slot->state.compare_exchange_strong(armed, Slot::Removing))
            unlink(slot->path.data());
    }
    signal(number, SIG_DFL);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(number);
    _exit(128 + number); // Should the signal not end the program after all.
}

void OnInterrupt(int number)
{
    const bool first = !g_interrupted.exchange(true);
    if (first && g_catching)
        return;
    // Either this handler or the last holder to go sees the other's mark.
    g_endingSignal = number;
    if (g_holders == 0)
        EndBySignal(number);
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

bool InputIsFolder()
{
    struct stat status {};
    return fstat(STDIN_FILENO, &status) == 0 && S_ISDIR(status.st_mode);
}

void CatchInterrupts()
{
    g_catching = true;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int number : kInterrupts)
        sigaddset(&action.sa_mask, number);
    for (const int number : kInterrupts) {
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

RemovedIfEnded::RemovedIfEnded(StringView path)
{
    const std::string native = ToNativePath(path);
    if (native.empty() || native.size() >= PATH_MAX)
        return; // No file can have such a name.
    for (Slot* slot = g_slots.load(); slot && !slot_; slot = slot->next) {
        int free = Slot::Free;
        if (slot->state.compare_exchange_strong(free, Slot::Filling))
            slot_ = slot;
    }
    if (!slot_) {
        slot_ = new Slot; // Never freed: see `Slot`.
        slot_->next = g_slots.load();
        while (!g_slots.compare_exchange_weak(slot_->next, slot_)) {
        }
    }
    std::ranges::copy(native, slot_->path.begin());
    slot_->path[native.size()] = '\0';
    slot_->state = Slot::Armed;
}

RemovedIfEnded::~RemovedIfEnded()
{
    if (!slot_)
        return;
    // A handler that is removing the file ends the program soon.
    for (int armed = Slot::Armed; !slot_->state.compare_exchange_weak(armed, Slot::Free);
         armed = Slot::Armed) {
    }
}

InterruptsHeld::InterruptsHeld()
{
    ++g_holders;
}

InterruptsHeld::~InterruptsHeld()
{
    if (--g_holders == 0) {
        if (const int number = g_endingSignal.exchange(0); number != 0)
            EndBySignal(number);
    }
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
