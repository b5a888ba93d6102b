// Running other programs. One that is missing fails the test.
#pragma once

#include "support/files.h"

namespace NTest {

/// The program, found on the search path, and its arguments.
using Command = std::vector<std::string>;

struct RunOptions {
    Path folder;       ///< Where it runs; by default, where the test does.
    std::string input; ///< Its standard input.
};

struct RunResult {
    int exitCode; ///< 128 plus the number of a signal that ended it.
    std::string out;
    std::string err;
};

/// A running program, in a UTF-8 locale and a process group of its own. It is killed when this goes.
class Process {
public:
    explicit Process(const Command& command, const RunOptions& options = {});
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    void Signal(int number) const;
    RunResult Wait();

private:
    TempFolder streams_;
    int id_ = 0;
};

RunResult RunProgram(const Command& command, const RunOptions& options = {});
/// Its standard output. Throws, with all that it printed, unless it ends with 0.
std::string MustRun(const Command& command, const RunOptions& options = {});

} // namespace NTest
