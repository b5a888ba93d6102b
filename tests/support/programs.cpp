#include "support/programs.h"

#include <csignal>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

namespace NTest {
namespace {

constexpr int kKilledBySignal = 128;

void PrepareEnvironment()
{
    // Several of the checking programs lie where only root has them on the path.
    const char* path = std::getenv("PATH");
    setenv("PATH", (std::string(path ? path : "/usr/bin") + ":/usr/sbin:/sbin").c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
}

} // namespace

Process::Process(const Command& command, const RunOptions& options)
{
    static std::once_flag prepared;
    std::call_once(prepared, PrepareEnvironment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, WriteFile(streams_ / "in", options.input).c_str(), O_RDONLY,
                                     0);
    posix_spawn_file_actions_addopen(&actions, 1, WriteFile(streams_ / "out", "").c_str(), O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, WriteFile(streams_ / "err", "").c_str(), O_WRONLY, 0);
    if (!options.folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());

    // Whatever signals the test has inherited as ignored, the program starts with none.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> arguments;
    for (const std::string& argument : command)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    const int error = posix_spawnp(&id_, arguments[0], &actions, &attributes, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "cannot run " + command[0]);
}

Process::~Process()
{
    if (id_ != 0) {
        Signal(SIGKILL);
        waitpid(id_, nullptr, 0);
    }
}

void Process::Signal(int number) const
{
    if (id_ != 0)
        kill(-id_, number);
}

RunResult Process::Wait()
{
    int status = 0;
    waitpid(std::exchange(id_, 0), &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : kKilledBySignal + WTERMSIG(status),
            std::string(TextOf(ReadFile(streams_ / "out"))), std::string(TextOf(ReadFile(streams_ / "err")))};
}

RunResult RunProgram(const Command& command, const RunOptions& options)
{
    return Process(command, options).Wait();
}

std::string MustRun(const Command& command, const RunOptions& options)
{
    RunResult result = RunProgram(command, options);
    if (result.exitCode != 0) {
        throw std::runtime_error(command[0] + " ended with " + std::to_string(result.exitCode) + ":\n" +
                                 result.out + result.err);
    }
    return std::move(result.out);
}

} // namespace NTest
