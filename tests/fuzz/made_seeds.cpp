// Makes the inputs that the fixtures of the tests cannot give: fuzz_made_seeds FAMILY FOLDER

#include "bundle.h"
#include "support/data.h"
#include "support/qpa_archives.h"
#include "support/rar_packer.h"

using namespace NFuzz;
using namespace NTest;

namespace {

Bundle RarStream(const std::vector<RarItem>& items, PpmSettings ppm = {.memoryMiB = 1})
{
    Bundle bundle;
    for (const Bytes& packed : PackRarItems(items, /*solid=*/true, ppm)) {
        const std::string size = std::to_string(items[bundle.size()].data.size());
        bundle.push_back({"rar", bundle.empty() ? size : size + " solid", std::string(TextOf(packed))});
    }
    return bundle;
}

/// Bare streams, which reach the decoder without a handler and a checksum in the way.
std::vector<Bundle> RarSeeds()
{
    using enum RarMethod;
    const Bytes text = CompressibleBytes(1000);
    std::vector<Bundle> seeds;
    for (const RarMethod method : {Lz, Ppm}) {
        seeds.push_back(RarStream({{"", text, method}, {"", text, Lz}, {"", {}, Ppm}, {"", text, method}}));
        for (const NRar::StandardProgram& program : NRar::kStandardPrograms) {
            const NRar::Filter filter{program.kind, {6, 1}};
            seeds.push_back(
                RarStream({{.data = RandomBytes(600),
                            .method = method,
                            .filters = {{filter, 0, 200}, {filter, 0, 200}, {filter, 300, 300}}}}));
        }
    }
    // The first makes the window move, and the second runs the model out of memory.
    seeds.push_back(RarStream({{"", Bytes(8 * MiB + 1000, 'x'), Lz}}));
    Bytes letters = RandomBytes(100'000);
    for (uint8_t& letter : letters)
        letter %= 4;
    seeds.push_back(RarStream({{"", letters, Ppm}}, {.order = 64, .memoryMiB = 1}));
    return seeds;
}

/// The fuzzer derives keys its own way (reseal_qpa.cpp), so it needs encrypted archives of its own.
std::vector<Bundle> QpaSeeds()
{
    const Tree tree{
        {"empty", {}}, {"folder/", {}}, {"noise", RandomBytes(20)}, {"chunks", Bytes(70'000, 'x')}};
    std::vector<Bundle> seeds;
    for (const bool hidesDirectory : {false, true}) {
        const TempFolder folder;
        const Bytes file = ReadFile(MakeQpa(
            folder / "x.qpa", tree, {.password = u"p", .hidesDirectory = hidesDirectory, .comment = u"c"}));
        seeds.push_back({{"password", "p"},
                         {"file", std::to_string(file.size()) + " x.qpa"},
                         {"at", "0", std::string(TextOf(file))}});
    }
    return seeds;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const std::string_view family = argv[1];
    const auto seeds = family == "rar-decoder" ? RarSeeds()
                       : family == "qpa"       ? QpaSeeds()
                                               : std::vector<Bundle>();
    for (size_t index = 0; index < seeds.size(); ++index)
        WriteFile(Path(argv[2]) / ("made-" + std::to_string(index)), TextOfBundle(seeds[index]));
    return 0;
}
