// Turns a fixture of the tests into an input of the fuzzer: fuzz_seed FILE PASSWORD
//
// The tests run it on every file that they open when TARVOLO_SEEDS names a folder. The input goes to the
// subfolder for the file's extension. It holds only the sectors that make a difference to what the engine
// does, and is named after what that is, so that a thousand alike give one.

#include "exercise.h"
#include "platform/file.h"
#include "platform/text.h"

#include <set>

using namespace NFuzz;
using namespace NTest;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kUnit = 512;
constexpr uint64_t kMostOfOneRead = 64 * KiB;
constexpr size_t kLargestSeed = 64 * KiB;

size_t FingerprintOf(const Trace& trace)
{
    std::string text(TextOf(BytesOf(trace.statuses)));
    for (const Trace::Read& read : trace.reads)
        text += std::to_string(read.offset) + "+" + std::to_string(read.size) + " ";
    return std::hash<std::string>()(text);
}

/// The file's section, and one for each sector of it that was read and is not zero.
void AddFile(Bundle& bundle, const Path& path, const Trace& trace)
{
    NPlatform::File file;
    uint64_t size = 0;
    if (Failed(file.Open(path.u16string())) || Failed(file.GetSize(size)))
        return;
    bundle.push_back({"file", std::to_string(size) + " " + path.filename().string()});

    std::set<uint64_t> sectors;
    for (const Trace::Read& read : trace.reads) {
        const uint64_t end = std::min(read.offset + std::min(read.size, kMostOfOneRead), size);
        for (uint64_t offset = read.offset / kUnit * kUnit; read.path == path && offset < end;
             offset += kUnit)
            sectors.insert(offset);
    }
    for (const uint64_t offset : sectors) {
        std::string bytes(std::min(kUnit, size - offset), 0);
        if (Succeeded(file.ReadExactAt(offset, MutableBytesOf(bytes))) && !IsAllZeros(BytesOf(bytes)))
            bundle.push_back({"at", std::to_string(offset), bytes});
    }
}

/// Drops sectors, many at a time and then fewer, for as long as the engine behaves the same. Answers how.
size_t Shrink(Bundle& bundle)
{
    const TempFolder folder;
    const auto behaviourOf = [&](const Bundle& trial) {
        return FingerprintOf(Exercise(Unpack(trial, folder.Get()), Writing::No));
    };
    const size_t behaviour = behaviourOf(bundle);
    for (const size_t step : {64, 16, 4}) {
        for (size_t end = bundle.size(); end > 0; end -= std::min(end, step)) {
            Bundle trial;
            for (size_t at = 0; at < bundle.size(); ++at) {
                if (bundle[at].kind != "at" || at >= end || at + step < end)
                    trial.push_back(bundle[at]);
            }
            if (trial.size() != bundle.size() && behaviourOf(trial) == behaviour)
                bundle = trial;
        }
    }
    return behaviour;
}

/// So that a mutation can move bytes from one sector into the next.
Bundle WithNeighboursJoined(const Bundle& bundle)
{
    Bundle joined;
    for (const Section& section : bundle) {
        if (section.kind == "at" && joined.back().kind == "at" &&
            joined.back().Number() + joined.back().bytes.size() == section.Number())
            joined.back().bytes += section.bytes;
        else
            joined.push_back(section);
    }
    return joined;
}

} // namespace

int main(int argc, char** argv)
{
    const char* seeds = std::getenv("TARVOLO_SEEDS");
    if (argc != 3 || !seeds)
        return 2;
    const Path subject = fs::absolute(argv[1]);
    const Trace trace = Exercise({subject, NPlatform::FromUtf8(argv[2])}, Writing::No);

    Bundle bundle{{"password", argv[2]}};
    for (const Path& path : trace.files)
        AddFile(bundle, path, trace);
    const auto isTooLarge = [](const Section& section) {
        return section.kind == "file" && section.Number() > kLargestFile;
    };
    if (bundle.size() == 1 || std::ranges::any_of(bundle, isTooLarge))
        return 0;

    const size_t behaviour = Shrink(bundle);
    if (const std::string seed = TextOfBundle(WithNeighboursJoined(bundle)); seed.size() <= kLargestSeed)
        WriteFile(Path(seeds) / ("by" + subject.extension().string()) / std::to_string(behaviour), seed);
    return 0;
}
