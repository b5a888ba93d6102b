#include "host.h"

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

namespace NTest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// Work that lasts long enough for a signal to find it under way, stopped at random moments. Only a kill, in
/// the moment between the two names of a file that replaces another, may leave that file behind, and whole,
/// under its hidden name: Linux cannot put an unnamed file in the place of another in one step.
class Interrupted : public Host {
protected:
    static constexpr int kFiles = 24;

    Interrupted()
    {
        for (int number = 0; number < kFiles; ++number)
            inputs["in/" + std::to_string(number)] = RandomBytes(3 * MiB, number);
        inputs["in/"] = {};
        WriteTree(folder.Get(), inputs);
    }

    /// Runs the host once to the end, and then again and again, stopping each run at some moment of that
    /// span in the way that `stop` has it; `check` looks at what each one left.
    template <class Stop, class Check>
    void StopAtRandom(const Command& arguments, int runs, Stop&& stop, Check&& check)
    {
        const auto start = Clock::now();
        Output(arguments);
        const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        check("the whole run");
        std::mt19937 random(runs);
        for (int run = 0; run < runs; ++run) {
            const auto moment = std::chrono::microseconds(random() % span.count());
            Process host(With({}, arguments), {folder.Get()});
            std::this_thread::sleep_for(moment);
            stop(host);
            host.Wait();
            check("stopped after " + std::to_string(moment.count() / 1000) + " ms");
        }
    }

    /// The names in the folder, hidden ones too.
    std::set<std::string> Names(const Path& place) const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(place))
            names.insert(entry.path().filename().string());
        return names;
    }

    static bool IsHidden(const std::string& name)
    {
        return name.starts_with('.') || name.find("/.") != std::string::npos;
    }

    bool IsWholeInput(const Bytes& data) const
    {
        return std::ranges::any_of(inputs, [&](const auto& input) { return SameBytes(data, input.second); });
    }

    Tree inputs;
};

void TwoSignalsInARow(Process& host)
{
    // As `timeout` sends them: to the program, and then to its group.
    host.Signal(SIGHUP);
    host.Signal(SIGINT);
}

void TwoSignalsApart(Process& host)
{
    host.Signal(SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    host.Signal(SIGTERM);
}

void Kill(Process& host)
{
    host.Signal(SIGKILL);
}

TEST_F(Interrupted, CreateLeavesTheOldFileOrAWholeNewOneAndNothingElse)
{
    Output({"create", "a.zip", "in/0"});
    const Bytes old = ReadFile(folder / "a.zip");
    const Command create{"create", "a.zip", "in", "--level", "0", "--force"};
    const auto check = [&](bool killed) {
        return [&, killed](const std::string& when) {
            for (const std::string& name : Names(folder.Get())) {
                if (name == "in" || name == "a.zip")
                    continue;
                EXPECT_TRUE(killed && IsHidden(name)) << name << ", " << when;
                EXPECT_EQ(RunProgram({"unzip", "-tq", name}, {folder.Get()}).exitCode, 0) << when;
                fs::remove(folder / name);
            }
            if (ReadFile(folder / "a.zip") != old) {
                EXPECT_EQ(RunProgram({"unzip", "-tq", "a.zip"}, {folder.Get()}).exitCode, 0) << when;
                WriteFile(folder / "a.zip", old);
            }
        };
    };
    for (const auto stop : {TwoSignalsInARow, TwoSignalsApart})
        StopAtRandom(create, 3, stop, check(false));
    StopAtRandom(create, 10, Kill, check(true));
}

TEST_F(Interrupted, ExtractLeavesOnlyWholeFiles)
{
    Output({"create", "a.zip", "in", "--level", "0"});
    const Command extract{"extract", "a.zip", "out", "--force"};
    const auto check = [&](bool killed) {
        return [&, killed](const std::string& when) {
            for (const auto& [name, data] : ReadTree(folder / "out")) {
                if (IsHidden(name)) {
                    EXPECT_TRUE(killed && IsWholeInput(data)) << name << ", " << when;
                    fs::remove(folder / "out" / name);
                } else if (inputs.contains(name)) {
                    EXPECT_TRUE(SameBytes(data, inputs.at(name))) << name << ", " << when;
                }
            }
        };
    };
    for (const auto stop : {TwoSignalsInARow, TwoSignalsApart})
        StopAtRandom(extract, 3, stop, check(false));
    StopAtRandom(extract, 10, Kill, check(true));
}

} // namespace
} // namespace NTest
