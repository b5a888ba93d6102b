/*
 * Measures the time and memory of work and prints each result as a row of a Markdown table. `main`
 * prints the table's head, then has the benchmark library run the registered comparisons, which
 * print their rows through `ReportSpeed` and `ReportBytes`. A missed target shows only in its row;
 * an exception that reaches `main` ends the run with status 1.
 */
#include "comparison.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iomanip>
#include <iostream>

#include <malloc.h>

namespace NBench {
namespace {

/// The comparisons print their own rows; the time of a whole one, fixtures included, means nothing.
struct SilentReporter : benchmark::BenchmarkReporter {
    // False would keep the library from running the benchmarks.
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>&) override {}
};

// `field` includes its colon, since the number is parsed from right behind it: "VmRSS:  2048 kB"
// gives 2048 * 1024 bytes.
uint64_t ProcessMemory(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field))
            return std::stoull(line.substr(field.size())) * KiB;
    }
    throw std::runtime_error("the system does not report its memory");
}

std::string Number(double value, std::string_view unit)
{
    std::ostringstream text;
    // The decimals are chosen before rounding, so 9.999 prints as 10.00, but 10.5 as 10.5.
    text << std::fixed << std::setprecision(value < 10 ? 2 : value < 100 ? 1 : 0) << value << unit;
    return text.str();
}

std::string Duration(double seconds)
{
    return seconds < 1e-3 ? Number(seconds * 1e6, " µs") : Number(seconds * 1e3, " ms");
}

void PrintRow(std::initializer_list<std::string_view> cells)
{
    for (const std::string_view cell : cells)
        std::cout << "| " << cell << ' ';
    // The flush shows a row at once, before the next long comparison.
    std::cout << '|' << std::endl;
}

} // namespace

double BestSeconds(const Work& work, const Work& prepare, int runs)
{
    auto best = std::chrono::duration<double>::max();
    for (int run = 0; run < runs; ++run) {
        // Runs before each measurement and outside the clock.
        if (prepare)
            prepare();
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min<decltype(best)>(best, std::chrono::steady_clock::now() - start);
    }
    return best.count();
}

uint64_t PeakMemoryOf(const Work& work)
{
    // Freed memory that the allocator still holds would hide a rise. Then the peak is reset.
    malloc_trim(0);
    // The temporary stream closes with this statement, so the reset is written before `before` is
    // read.
    std::ofstream("/proc/self/clear_refs") << "5";
    const uint64_t before = ProcessMemory("VmRSS:");
    work();
    // `max` keeps the unsigned difference from wrapping if the peak reads lower than `before`.
    return std::max(ProcessMemory("VmHWM:"), before) - before;
}

void ReportSpeed(std::string_view what, double ourSeconds, std::string_view peer, double peerSeconds,
                 double target)
{
    // Above 1 ours is faster. The unrounded ratio is judged: 0.799 prints as 0.80 yet misses a
    // target of 0.8.
    const double ratio = peerSeconds / ourSeconds;
    PrintRow({what, Duration(ourSeconds), peer, Duration(peerSeconds), Number(ratio, ""),
              "≥ " + Number(target, ""), ratio >= target ? "met" : "**missed**"});
}

void ReportBytes(std::string_view what, uint64_t bytes, std::string_view limitName, uint64_t limit)
{
    const auto inMiB = [](uint64_t size) { return Number(static_cast<double>(size) / MiB, " MiB"); };
    PrintRow({what, inMiB(bytes), limitName, inMiB(limit),
              Number(static_cast<double>(bytes) / static_cast<double>(limit), ""), "≤ 1.00",
              bytes <= limit ? "met" : "**missed**"});
}

bool Register(const char* name, void (*comparison)())
{
    const auto once = [comparison](benchmark::State& state) {
        while (state.KeepRunning())
            comparison();
    };
    // One fixed iteration keeps the library from repeating a comparison, and its rows, to fill its
    // minimum time.
    return benchmark::RegisterBenchmark(name, once)->Iterations(1) != nullptr;
}

} // namespace NBench

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    NBench::PrintRow({"what", "ours", "peer or limit", "theirs", "ratio", "target", ""});
    NBench::PrintRow({"---", "--:", "---", "--:", "--:", "--:", "---"});
    try {
        NBench::SilentReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } catch (const std::exception& error) {
        std::cerr << "bench: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
