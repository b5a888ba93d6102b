// Takes one file through the factory's public operations.
#pragma once

#include "bundle.h"
#include "tarvolo/status.h"

namespace NFuzz {

/// What the engine did with a file.
struct Trace {
    struct Read {
        NTest::Path path;
        uint64_t offset;
        uint64_t size;
    };

    std::vector<HRESULT> statuses;
    std::vector<NTest::Path> files; ///< In the order in which they were first opened.
    std::vector<Read> reads;
};

/// Stops the program with the finding unless the condition holds.
void Require(bool condition, const char* finding);

enum class Writing { No, Yes };

/// Probes, mounts, reads, writes, lists and tests, with a bound on the work. Any status is fine; it stops the
/// program when a read leaves bytes of its buffer as they were, or a write does not read back. Files outside
/// the subject's folder cannot be opened meanwhile.
Trace Exercise(const Unpacked& input, Writing writing);

/// Whether tests/fuzz/run is at work on this family. Left to itself, a run strays into slower formats.
bool IsFuzzing(std::string_view family);

} // namespace NFuzz
