// Runs the command-line host in a folder of its own.
#pragma once

#include "support/checks.h"
#include "support/data.h"
#include "support/programs.h"

namespace NTest {

class Host : public testing::Test {
protected:
    static Command With(Command prefix, const Command& arguments)
    {
        prefix.push_back(BuildFolder() / "bin/tarvolo");
        prefix.insert(prefix.end(), arguments.begin(), arguments.end());
        return prefix;
    }

    /// Its standard output; it must succeed.
    std::string Output(const Command& arguments, const std::string& input = {})
    {
        return MustRun(With({}, arguments), {folder.Get(), input});
    }

    /// Its one line of standard error; it must end with that exit status and print no data.
    std::string Complaint(const Command& arguments, int exitCode = 1, const std::string& input = {})
    {
        const RunResult result = RunProgram(With({}, arguments), {folder.Get(), input});
        EXPECT_EQ(result.exitCode, exitCode) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(std::ranges::count(result.err, '\n'), 1) << result.err;
        return result.err;
    }

    /// All that a terminal shows. `dialogue` has pairs of a text to wait for and the keys to type then.
    RunResult OnTerminal(Command dialogue, const Command& arguments)
    {
        dialogue.insert(dialogue.begin(), {"python3", SourceFolder() / "tests/host/terminal.py"});
        dialogue.push_back("--");
        return RunProgram(With(dialogue, arguments), {folder.Get()});
    }

    /// Runs another program there.
    std::string Other(const Command& command) { return MustRun(command, {folder.Get()}); }

    /// Writes the folder "in", and returns it as it should come back.
    Tree WriteInputs()
    {
        const Tree tree{{"in/", {}},
                        {"in/empty/", {}},
                        {"in/größe.txt", ToBytes("small")},
                        {"in/sub/", {}},
                        {"in/sub/large.bin", CompressibleBytes(300'000)},
                        {"in/sub/nothing", {}}};
        WriteTree(folder.Get(), tree);
        return tree;
    }

    const TempFolder folder;
};

} // namespace NTest
