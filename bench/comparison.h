// Speed is measured as a ratio against a peer in the same run. Each comparison prints rows of one table.
#pragma once

#include "support/engine.h"
#include "support/programs.h"

#include <functional>

namespace NBench {

using namespace NTest;
using Work = std::function<void()>;

/// The seconds that the fastest of a few runs takes. `prepare` goes before each, untimed.
double BestSeconds(const Work& work, const Work& prepare = {}, int runs = 3);

/// By how many bytes the resident memory of this process rises, at its peak, while `work` runs.
uint64_t PeakMemoryOf(const Work& work);

/// The row of a ratio: `peerSeconds / ourSeconds` should be `target` or more.
void ReportSpeed(std::string_view what, double ourSeconds, std::string_view peer, double peerSeconds,
                 double target);

/// The row of a size that should not exceed `limit`.
void ReportBytes(std::string_view what, uint64_t bytes, std::string_view limitName, uint64_t limit);

bool Register(const char* name, void (*comparison)());

} // namespace NBench

/// Defines a comparison; `bench/run --benchmark_filter=Name` runs it alone.
#define COMPARISON(name)                                                                                     \
    void name();                                                                                             \
    const bool g_registered##name = NBench::Register(#name, name);                                           \
    void name()
