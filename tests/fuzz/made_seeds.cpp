// Makes the inputs that the fixtures of the tests cannot give: fuzz_made_seeds FAMILY FOLDER

#include "archivelib/rar/lz5_format.h"
#include "bundle.h"
#include "platform/text.h"
#include "support/archives.h"
#include "support/audio.h"
#include "support/data.h"
#include "support/discs.h"
#include "support/qpa_archives.h"
#include "support/rar5_writer.h"
#include "support/rar_writer.h"

#include <bit>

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
std::vector<Bundle> RarDecoderSeeds()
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

    // RAR 5: each filter, a solid stream across a small window, and a window larger than the stream.
    const auto rar5 = [&](Rar5PackSettings settings, const std::vector<Bytes>& items) {
        Rar5Packer packer(settings);
        const auto power = std::countr_zero(settings.dictionarySize / NRar::V5::kSmallestDictionary);
        Bundle& bundle = seeds.emplace_back();
        for (const Bytes& item : items) {
            const std::string flags = bundle.empty() ? " 0" : " 1";
            bundle.push_back({"rar5", std::to_string(item.size()) + " " + std::to_string(power) + flags,
                              std::string(TextOf(packer.Pack(item)))});
        }
    };
    for (const Rar5Filter filter : {Rar5Filter::Delta, Rar5Filter::E8, Rar5Filter::E8E9, Rar5Filter::Arm})
        rar5({.filter = filter}, {RandomBytes(3000), text});
    rar5({.dictionarySize = 128 * KiB}, {text, Bytes(200'000, 'x'), {}, RandomBytes(1000), text});
    rar5({.dictionarySize = 1 * GiB}, {text});
    return seeds;
}

/// The first of the files is the one to open.
Bundle WithPassword(const std::vector<Path>& paths)
{
    Bundle bundle{{"password", "p"}};
    for (const Path& path : paths) {
        const Bytes file = ReadFile(path);
        bundle.push_back({"file", std::to_string(file.size()) + " " + path.filename().string()});
        bundle.push_back({"at", "0", std::string(TextOf(file))});
    }
    return bundle;
}

Bundle WithPassword(const Path& path)
{
    return WithPassword(std::vector{path});
}

/// The tests give this password in a way that the harvest cannot see.
std::vector<Bundle> RarSeeds()
{
    const TempFolder folder;
    const RarOptions options{
        .password = u"p", .encryptHeaders = true, .comment = {{ToBytes("c"), RarMethod::Lz}}};
    // RAR 5 with few rounds of its key derivation, so that the fuzzer gets past it quickly.
    const Rar5Options rar5{.password = "p", .encryptHeaders = true, .comment = "c", .kdfPower = 4};
    const std::vector<Rar5Item> items{{"a", ToBytes("aaaa"), true}, {"b", ToBytes("b")}};
    std::vector<Bundle> seeds{
        WithPassword(WriteRar(folder / "x.rar", {{"a", ToBytes("a")}}, options).front()),
        WithPassword(WriteRar5(folder / "y.rar", items, rar5).front())};

    // RAR 5 items of every filter, in their own streams and in one across volumes, and encrypted ones.
    const Bytes text = CompressibleBytes(3000);
    std::vector<Rar5Item> filtered{
        {"stored", RandomBytes(100)}, {"folder/", {}}, {"folder/plain", text, true}};
    for (const Rar5Filter filter : {Rar5Filter::Delta, Rar5Filter::E8, Rar5Filter::E8E9, Rar5Filter::Arm})
        filtered.push_back(
            {"filtered" + std::to_string(int(filter)), RandomBytes(2000, int(filter)), true, filter});
    const std::vector<Rar5Item> solid{
        {"a", text, true}, {"b", {}, true}, {"c", text, true}, {"d", RandomBytes(500), true}};
    const std::vector<Rar5Item> encrypted{{"a", text, true}, {"b", RandomBytes(100)}};
    seeds.push_back(WithPassword(WriteRar5(folder / "filters.rar", filtered, {.comment = "c"})));
    seeds.push_back(
        WithPassword(WriteRar5(folder / "solid.rar", solid, {.solid = true, .volumeSize = 1500})));
    seeds.push_back(WithPassword(WriteRar5(folder / "locked.rar", encrypted,
                                           {.password = "p", .hash = Rar5Hash::Blake2sp, .kdfPower = 4})));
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
        const QpaOptions options{.password = u"p", .hidesDirectory = hidesDirectory, .comment = u"c"};
        seeds.push_back(WithPassword(MakeQpa(folder / "x.qpa", tree, options)));
    }
    return seeds;
}

/// The audio files of the tests are too large to be seeds.
std::vector<Bundle> AudioSeeds()
{
    const std::string sheet = CueSheet("x.wav", {0, 2});
    const std::pair<std::string, Command> encodings[] = {
        {"x.flac", {"--no-padding", "-b576", "-S3x", "-T", "cuesheet=" + sheet}},
        {"x.wv", {"--blocksize=1000", "-w", "Cuesheet=" + sheet}},
        {"x.wv", {"--blocksize=1000", "-w", "Cuesheet=" + sheet, "-b2", "-c"}},
    };
    std::vector<Bundle> seeds;
    for (const auto& [name, options] : encodings) {
        const TempFolder folder;
        WriteAudio(folder / name, WavFile(Tones(2500)), options);
        Bundle& seed = seeds.emplace_back();
        for (const auto& [each, bytes] : ReadTree(folder.Get())) {
            seed.push_back({"file", std::to_string(bytes.size()) + " " + each});
            seed.push_back({"at", "0", std::string(TextOf(bytes))});
        }
    }
    return seeds;
}

/// Every kind of archive with a few small items; those of the tests are mostly too large to be seeds.
std::vector<Bundle> ArchiveSeeds()
{
    std::vector<Bundle> seeds;
    const auto add = [&](std::string_view recipe, const Tree& tree) {
        const TempFolder folder;
        const Path path = MakeArchive(recipe, folder.Get(), tree);
        if (const Bytes file = ReadFile(path); file.size() < 8 * KiB)
            seeds.push_back({{"password", NPlatform::ToUtf8(kArchivePassword)},
                             {"file", std::to_string(file.size()) + " " + path.filename().string()},
                             {"at", "0", std::string(TextOf(file))}});
    };
    for (const ArchiveRecipe& recipe : ArchiveRecipes()) {
        add(recipe.name, {{"noise", RandomBytes(20)}});
        add(recipe.name, {{"empty", {}}, {"folder/noise", RandomBytes(20)}, {"chunks", Bytes(70'000, 'x')}});
    }
    // Large enough to be indexed when it is mounted.
    add("ZipBzip2", {{"large", Bytes(6 * MiB, 'x')}});
    return seeds;
}

std::vector<Bundle> NetSeeds()
{
    return {{{"url", "", "ftp://user:pass@host:21/a%20b/c+d.iso"},
             {"url", "", "HTTP://host:8080\\dir/é.nrg?x#y"}},
            {{"reply", "", "220-one\r\n two\r\n220 end\r\n227 Passive (127,0,0,1,4,1)\r\n21"},
             {"reply", "", "3 20260102030405\r\n"},
             {"reply", "", "bytes 0-0/12345"}}};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const std::map<std::string_view, std::vector<Bundle> (*)()> makers{
        {"archive", ArchiveSeeds}, {"audio", AudioSeeds}, {"net", NetSeeds},
        {"qpa", QpaSeeds},         {"rar", RarSeeds},     {"rar-decoder", RarDecoderSeeds}};
    const auto seeds = makers.contains(argv[1]) ? makers.at(argv[1])() : std::vector<Bundle>();
    for (size_t index = 0; index < seeds.size(); ++index)
        WriteFile(Path(argv[2]) / ("made-" + std::to_string(index)), TextOfBundle(seeds[index]));
    return 0;
}
