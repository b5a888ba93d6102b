// The standard streams, the terminal, Ctrl-C and limits. These are for hosts: the engine uses none of them.
#pragma once

#include "tarvolo/status.h"
#include "tarvolo/types.h"

#include <optional>

namespace NPlatform {

enum class OutputStream { Data = 1, Messages = 2 };

bool IsTerminal(OutputStream stream);

/// From now on Ctrl-C or a request to terminate only sets a flag, and ends a wait below with E_ABORT; a
/// second one ends the program. A file that outgrows the user's limit gives the disk-full error.
void CatchInterrupts();
/// Lets the first one end the program again, for work that cannot be cancelled and leaves nothing behind.
void StopCatchingInterrupts();
bool WasInterrupted();

/// As far as the system allows. A split VMDK keeps a file open for every 2 GiB of each of its snapshots.
void RaiseLimitOfOpenFiles();

HRESULT WriteOutput(OutputStream stream, std::string_view bytes);
bool InputIsTerminal();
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
