// The standard streams, the terminal, Ctrl-C and limits. These are for hosts: the engine uses none of them.
#pragma once

#include "tarvolo/status.h"
#include "tarvolo/types.h"

#include <optional>

namespace NPlatform {

enum class OutputStream { Data = 1, Messages = 2 };

bool IsTerminal(OutputStream stream);

/// From now on Ctrl-C or a request to terminate only sets a flag, and ends a wait below with E_ABORT; a
/// second one ends the program, however many follow. A file that outgrows the user's limit gives the
/// disk-full error.
void CatchInterrupts();
/// Lets the first one end the program again, for work that cannot be cancelled and leaves nothing behind.
void StopCatchingInterrupts();
bool WasInterrupted();

/// While it lives, a signal that ends the program removes the file at `path` first. Any thread may make one.
class RemovedIfEnded {
public:
    explicit RemovedIfEnded(StringView path);
    RemovedIfEnded(const RemovedIfEnded&) = delete;
    RemovedIfEnded& operator=(const RemovedIfEnded&) = delete;
    ~RemovedIfEnded();

    struct Slot;

private:
    Slot* slot_ = nullptr;
};

/// While one lives, on any thread, a signal that would end the program waits until the last one goes: for
/// steps that must not be cut in two, such as giving several files their names.
class InterruptsHeld {
public:
    InterruptsHeld();
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;
    ~InterruptsHeld();
};

/// As far as the system allows. A split VMDK keeps a file open for every 2 GiB of each of its snapshots.
void RaiseLimitOfOpenFiles();

HRESULT WriteOutput(OutputStream stream, std::string_view bytes);
bool InputIsTerminal();
bool InputIsFolder();
/// The bytes that standard input has left, if it is a file.
std::optional<uint64_t> InputSize();
/// Fills the buffer from standard input unless that ends first.
HRESULT ReadInput(MutableByteView buffer, size_t& done);

/// Shows the prompt on the user's terminal and reads a line without echo, as much of it as fits. Without a
/// terminal it is `SystemError::NotReady`.
HRESULT ReadHiddenLine(std::string_view prompt, MutableByteView buffer, size_t& done);
/// Reads the start of a file, which may be a pipe, up to the end of its first line at least.
HRESULT ReadFirstLine(StringView path, MutableByteView buffer, size_t& done);

} // namespace NPlatform
