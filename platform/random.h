// The system's generator, and the other things that it knows and an outsider cannot easily guess.
#pragma once

#include "tarvolo/status.h"
#include "tarvolo/types.h"

#include <vector>

namespace NPlatform {

/// Fills the buffer from the system's cryptographic generator.
HRESULT GetRandomBytes(MutableByteView buffer);

/// The low bits of the identifiers, clocks and memory counters of this thread, its process and the machine.
std::vector<uint32_t> PollProcessCounters();

/// Bytes that the system chose for this process when it started it.
ByteView StartUpInformation();

/// The machine's traffic so far; empty where the system does not tell.
std::string PollNetworkStatistics();
std::string PollDiskStatistics();

} // namespace NPlatform
