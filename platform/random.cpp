/*
 * Collects random bytes and changing system figures from the kernel. `GetRandomBytes` is the
 * strict one: it fills the whole buffer or returns a failure. The others leave out whatever the
 * system refuses, so their results may be shorter or empty.
 */
#include "platform/random.h"

#include "platform/error.h"

#include <cerrno>
#include <ctime>
#include <fstream>
#include <sstream>

#include <sys/auxv.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace NPlatform {
namespace {

std::string ReadSystemReport(const char* path)
{
    std::ostringstream text;
    // If the file cannot be opened, nothing is inserted and the text stays empty.
    text << std::ifstream(path).rdbuf();
    return text.str();
}

} // namespace

HRESULT GetRandomBytes(MutableByteView buffer)
{
    while (!buffer.empty()) {
        // A call may deliver fewer bytes than asked for, so the loop goes on with the rest. With
        // flags of 0, it waits until the kernel's generator has been seeded.
        const ssize_t count = getrandom(buffer.data(), buffer.size(), 0);
        if (count >= 0)
            buffer = buffer.subspan(static_cast<size_t>(count));
        else if (errno != EINTR)
            return HResultFromLastError();
    }
    return S_OK;
}

std::vector<uint32_t> PollProcessCounters()
{
    std::vector<uint32_t> counters;
    const auto add = [&](auto... values) { (counters.push_back(static_cast<uint32_t>(values)), ...); };

    add(getpid(), getppid(), gettid());
    // A query that fails adds nothing, so positions in the list are not fixed.
    if (struct sysinfo machine{}; sysinfo(&machine) == 0)
        add(machine.freeram, machine.bufferram, machine.procs, machine.loads[0]);
    if (rusage process{}; getrusage(RUSAGE_SELF, &process) == 0)
        add(process.ru_maxrss, process.ru_minflt, process.ru_nvcsw, process.ru_nivcsw);
    for (const clockid_t clock :
         {CLOCK_THREAD_CPUTIME_ID, CLOCK_PROCESS_CPUTIME_ID, CLOCK_REALTIME, CLOCK_MONOTONIC}) {
        if (timespec now{}; clock_gettime(clock, &now) == 0)
            add(now.tv_sec, now.tv_nsec);
    }
    return counters;
}

ByteView StartUpInformation()
{
    constexpr size_t kSeedSize = 16;
    // The view points at memory that the kernel placed in the process at its start; nobody has to
    // free it.
    const auto* seed = reinterpret_cast<const uint8_t*>(getauxval(AT_RANDOM));
    return {seed, seed ? kSeedSize : 0};
}

std::string PollNetworkStatistics()
{
    return ReadSystemReport("/proc/net/dev");
}

std::string PollDiskStatistics()
{
    return ReadSystemReport("/proc/diskstats");
}

} // namespace NPlatform
