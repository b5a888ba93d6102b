// RAR 5 archives laid out as the RAR program lays out such headers, which Debian's programs cannot make, and
// links of other formats: each as the other programs read it.
#include "host.h"
#include "support/rar5_writer.h"
#include "support/rar_writer.h"

#include "archivelib/rar/rar_format.h"

#include <set>

using testing::HasSubstr;
using testing::Not;

namespace NTest {
namespace {

namespace fs = std::filesystem;

Bytes FromHex(std::string_view hex)
{
    Bytes bytes;
    for (size_t at = 0; at + 1 < hex.size(); at += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16)));
    return bytes;
}

// Each holds "item.txt" with "hello world\n", stored.
constexpr std::string_view kItemHeader =
    "466cb5f81702020c040ca483022d3b08af0001086974656d2e74787468656c6c6f20776f726c640a";
constexpr std::string_view kMarkerAndMain = "526172211a070100c51a333203010000";
constexpr std::string_view kEnd = "1d77565103050400";

/// With "link.txt", a Unix symbolic link to "item.txt".
const std::string kSymbolicLink =
    std::string(kMarkerAndMain) + std::string(kItemHeader) +
    "ea20c8d62502030d000408ffc302000000000001086c696e6b2e7478740c050100086974656d2e747874" +
    std::string(kEnd);
/// With "hard.txt", a hard link to "item.txt".
const std::string kHardLink =
    std::string(kMarkerAndMain) + std::string(kItemHeader) +
    "eef773c12502030d00040ca4830200000000000108686172642e7478740c050400086974656d2e747874" +
    std::string(kEnd);

/// With "w.txt", a Windows symbolic link to "sub\\item.txt".
const std::string kWindowsLink =
    std::string(kMarkerAndMain) + std::string(kItemHeader) +
    "6e9d4ac52402031100040c2000000000000005772e747874100502000c7375625c6974656d2e747874" + std::string(kEnd);

class Rar5 : public Host {
protected:
    /// With the CRC-32 of each header made right.
    Path Write(const std::string& name, std::string_view hex)
    {
        Bytes bytes = FromHex(hex);
        ResealRar5Headers(bytes);
        return WriteFile(folder / name, bytes);
    }

    /// What the engine makes of the item, all of whose ways must agree.
    Bytes EngineGives(const std::string& archive, const std::string& item)
    {
        EXPECT_THAT(Complaint({"test", archive}, 0), HasSubstr("Every item is good.")) << archive;
        fs::remove_all(folder / "out");
        Output({"extract", archive, "out"});
        const Bytes extracted = ReadFile(folder / "out" / item);
        EXPECT_TRUE(SameBytes(BytesOf(Output({"read", archive, "--item", item})), extracted)) << archive;
        EXPECT_THAT(Output({"list", archive}), HasSubstr(std::to_string(extracted.size()) + "\t" + item));
        return extracted;
    }

    /// What unar makes of it: a symbolic link gives its target.
    Bytes UnarGives(const std::string& archive, const std::string& item)
    {
        EXPECT_THAT(Other({"lsar", "-t", archive}), HasSubstr(" 0 failed")) << archive;
        fs::remove_all(folder / "unar");
        Other({"unar", "-q", "-D", "-o", "unar", archive});
        return TargetOrBytes(folder / "unar" / item);
    }

    /// bsdtar makes a hard link a hard link; unar makes it a symbolic one.
    Bytes BsdtarGives(const std::string& archive, const std::string& item)
    {
        fs::remove_all(folder / "bsdtar");
        fs::create_directory(folder / "bsdtar");
        Other({"bsdtar", "-xf", archive, "-C", "bsdtar"});
        return TargetOrBytes(folder / "bsdtar" / item);
    }

    static Bytes TargetOrBytes(const Path& place)
    {
        return fs::is_symlink(place) ? ToBytes(fs::read_symlink(place).string()) : ReadFile(place);
    }
};

TEST_F(Rar5, ALinkComesOutAsAFileThatHoldsItsTargetOrTheBytesOfTheItemItNames)
{
    Write("sym.rar", kSymbolicLink);
    Write("hard.rar", kHardLink);
    // The same symbolic link with the size 0, as the RAR program gives its Windows links.
    Write("size0.rar",
          std::string(kMarkerAndMain) + std::string(kItemHeader) +
              "be14dc352502030d000400ffc302000000000001086c696e6b2e7478740c050100086974656d2e747874" +
              std::string(kEnd));
    // "h1", a hard link to "item.txt", and "h2", a hard link to "h1".
    Write("chain.rar", std::string(kMarkerAndMain) + std::string(kItemHeader) +
                           "601c8e631f02030d00040ca483020000000000010268310c050400086974656d2e747874"
                           "9b0763d11902030700040ca48302000000000001026832060504000268311d77565103050400");
    for (const auto& [archive, item, expected] : {std::tuple{"sym.rar", "link.txt", "item.txt"},
                                                  {"size0.rar", "link.txt", "item.txt"},
                                                  {"hard.rar", "hard.txt", "hello world\n"},
                                                  {"chain.rar", "h2", "hello world\n"}}) {
        EXPECT_TRUE(SameBytes(EngineGives(archive, item), ToBytes(expected))) << archive;
        EXPECT_TRUE(SameBytes(BsdtarGives(archive, item), ToBytes(expected))) << archive;
    }
    // Its target as it is stored, not as a path of this system, also where it has the attribute that
    // Windows gives a reparse point.
    std::string reparsePoint = kWindowsLink;
    reparsePoint.replace(reparsePoint.find("2402031100040c20"), 16, "2502031100040ca008");
    for (const auto& [name, hex] : {std::pair{"windows.rar", kWindowsLink}, {"reparse.rar", reparsePoint}}) {
        Write(name, hex);
        EXPECT_THAT(Other({"lsar", "-L", name}), HasSubstr("sub\\item.txt")) << name;
        EXPECT_TRUE(SameBytes(EngineGives(name, "w.txt"), ToBytes("sub\\item.txt"))) << name;
    }
}

TEST_F(Rar5, ALinkToAFolderComesOutAsAFileThatHoldsItsTarget)
{
    // The folder "d" with "d/f", then links to it, each flagged as a folder as the RAR program stores them:
    // "sd", a Windows symbolic link, "jd", a junction to "C:\some\d", and "ud", a Unix symbolic link.
    Write("folders.rar", "526172211a070100c51a3332030100000c633aa409020001001000000164ae97cd7d100202050405204"
                         "c63f050000003642f66"
                         "696e20640a17ed75d4120201060100900800000273640505020101645d80f49d1a02010e01009008000"
                         "0026a640d05030109433a"
                         "5c736f6d655c648fa47ba811020106010010000002756405050101016419b23a3503050000");
    EXPECT_THAT(Other({"lsar", "-t", "folders.rar"}), HasSubstr("5 passed, 0 failed"));
    for (const char* link : {"sd", "ud"})
        EXPECT_TRUE(SameBytes(EngineGives("folders.rar", link), ToBytes("d"))) << link;
    EXPECT_TRUE(SameBytes(ReadFile(folder / "out/jd"), ToBytes("C:\\some\\d")));
    EXPECT_THAT(Output({"list", "folders.rar"}), HasSubstr("0\td/\n5\td/f\n1\tsd\n9\tjd\n1\tud\n"));
}

TEST_F(Rar5, AHardLinkToAnItemThatIsNotThereNamesIt)
{
    std::string gone = kHardLink;
    const std::string target = "086974656d2e747874"; // "item.txt" behind its length
    gone.replace(gone.rfind(target), target.size(), "08676f6e652e747874");
    // The item that it names comes only after it.
    const std::string link = kHardLink.substr(kMarkerAndMain.size() + kItemHeader.size());
    const std::string later = std::string(kMarkerAndMain) + link.substr(0, link.size() - kEnd.size()) +
                              std::string(kItemHeader) + std::string(kEnd);
    for (const auto& [name, hex, named] :
         {std::tuple{"gone.rar", gone, "gone.txt"}, {"later.rar", later, "item.txt"}}) {
        Write(name, hex);
        fs::remove_all(folder / "out");
        for (const Command& command :
             {Command{"test", name}, {"extract", name, "out"}, {"read", name, "--item", "hard.txt"}})
            EXPECT_THAT(Complaint(command),
                        HasSubstr("hard.txt: The item is a hard link to " + std::string(named)))
                << name << " " << command[0];
        EXPECT_TRUE(SameBytes(ReadFile(folder / "out/item.txt"), ToBytes("hello world\n"))) << name;
    }
}

TEST_F(Rar5, ALinkThatLeadsNowhereNamesWhatItNamesWhereverTheChainBreaks)
{
    // "copy.txt", a copy of "nothere", as the RAR program lays it out.
    Write("copy.rar",
          std::string(kMarkerAndMain) + std::string(kItemHeader) +
              "f214c7d22402030c00040ca4830200000000000108636f70792e7478740b050500076e6f7468657265" +
              std::string(kEnd));
    // "h1" names "gone", "h2" names "h1", and "self" names itself, each with the size of the item that it
    // would name, as the RAR program gives it.
    // "h0" and the copy "c0" name "gone" with the size 0, which the mount must not take for an empty file.
    const auto hardLink = [](const char* name, const char* target, uint64_t size = 12) {
        return Rar5Item{.name = name, .link = std::pair{4, target}, .statedSize = size};
    };
    WriteRar5(folder / "chain.rar", {{.name = "item.txt", .data = ToBytes("hello world\n")},
                                     hardLink("h1", "gone"),
                                     hardLink("h2", "h1"),
                                     hardLink("self", "self"),
                                     hardLink("h0", "gone", 0),
                                     {.name = "c0", .link = std::pair{5, "gone"}, .statedSize = 0},
                                     hardLink("h3", "item.txt")});
    for (const auto& [name, expected] :
         {std::pair<const char*, std::vector<std::pair<const char*, const char*>>>{"copy.rar",
                                                                                   {{"copy.txt", "nothere"}}},
          {"chain.rar", {{"h1", "gone"}, {"h2", "h1"}, {"self", "self"}, {"h0", "gone"}, {"c0", "gone"}}}}) {
        fs::remove_all(folder / "out");
        const std::string tested = RunProgram(With({}, {"test", name}), {folder.Get()}).err;
        const std::string extracted = RunProgram(With({}, {"extract", name, "out"}), {folder.Get()}).err;
        for (const auto& [link, target] : expected) {
            const std::string says =
                std::string(link) +
                (link[0] == 'c' ? ": The item is a copy of " : ": The item is a hard link to ") + target +
                ", which the archive does not hold";
            EXPECT_THAT(tested, HasSubstr(says)) << name;
            EXPECT_THAT(extracted, HasSubstr(says)) << name;
            EXPECT_THAT(Complaint({"read", name, "--item", link}), HasSubstr(says)) << name;
        }
        EXPECT_TRUE(SameBytes(ReadFile(folder / "out/item.txt"), ToBytes("hello world\n"))) << name;
    }
    EXPECT_TRUE(SameBytes(ReadFile(folder / "out/h3"), ToBytes("hello world\n")));
}

/// How a RAR 5 header may give the size of an item: as RAR writes it for a Windows link, as it is, as some
/// other number, or as unknown.
enum class StatedSize { Zero, True, Other, Unknown };

/// Items, and what each of them holds, laid out as `WriteRar5` is given them.
struct Rar5LinkLayout {
    std::vector<Rar5Item> items;
    std::vector<std::pair<std::string, Bytes>> expected;
    std::set<std::string> copies; ///< The hard links and copies that lead to data.
    /// unar reads the unknown sizes as the size fields, makes folder links folders, and makes a hard link a
    /// symbolic link, so that one to a symbolic link leads on to that link's target.
    std::set<std::string> unarDiffers{"hard-of-unix", "packed-unknown.txt", "stored-unknown.txt",
                                      "folder-link", "junction"};
};

/// Data items of differing contents, a link of every kind with every size field naming them, links to
/// links, and items whose size the header leaves unknown, in a stream after the links.
Rar5LinkLayout Rar5Links()
{
    Rar5LinkLayout layout;
    const auto addData = [&](const std::string& name, Bytes data, bool compressed, bool sizeUnknown) {
        layout.items.push_back(
            {.name = name, .data = data, .compressed = compressed, .sizeUnknown = sizeUnknown});
        layout.expected.emplace_back(name, std::move(data));
    };
    for (const auto& [name, seed] : {std::pair{"a.txt", 1}, {"b.txt", 2}, {"c.txt", 3}})
        addData(name, RandomBytes(5000, seed), true, false);
    const Bytes b = layout.expected[1].second;
    const Bytes c = layout.expected[2].second;
    struct Kind {
        const char* name;
        uint64_t type;
        const char* target;
        Bytes gives;
    };
    const Kind kinds[] = {{"unix", 1, "c.txt", ToBytes("c.txt")},
                          {"windows", 2, "sub\\c.txt", ToBytes("sub\\c.txt")},
                          {"junction", 3, "\\??\\C:\\far\\away", ToBytes("\\??\\C:\\far\\away")},
                          {"hard", 4, "c.txt", c},
                          {"copy", 5, "b.txt", b}};
    const auto addLink = [&](const std::string& name, uint64_t type, const std::string& target, Bytes gives,
                             StatedSize size) {
        Rar5Item item{.name = name, .link = std::pair{type, target}};
        item.statedSize = size == StatedSize::True ? gives.size() : size == StatedSize::Other ? 7777 : 0;
        item.sizeUnknown = size == StatedSize::Unknown;
        if (type >= 4 && name != "hard-of-unix")
            layout.copies.insert(name);
        layout.items.push_back(std::move(item));
        layout.expected.emplace_back(name, std::move(gives));
    };
    for (const auto& [size, sizeName] : {std::pair{StatedSize::Zero, "zero"},
                                         {StatedSize::True, "true"},
                                         {StatedSize::Other, "other"},
                                         {StatedSize::Unknown, "unknown"}})
        for (const Kind& kind : kinds)
            addLink(std::string(kind.name) + "-" + sizeName, kind.type, kind.target, kind.gives, size);
    // Followed to the bytes that the last one names.
    addLink("hard-of-hard", 4, "hard-true", c, StatedSize::True);
    addLink("hard-of-hard-of-hard", 4, "hard-of-hard", c, StatedSize::Zero);
    addLink("hard-of-unix", 4, "unix-zero", ToBytes("c.txt"), StatedSize::Zero);
    addLink("copy-of-hard", 5, "hard-other", c, StatedSize::Other);
    addData("d.txt", RandomBytes(5000, 4), true, false);
    addData("packed-unknown.txt", CompressibleBytes(12000, 5), true, true);
    addData("stored-unknown.txt", RandomBytes(3000, 6), false, true);
    // Links to folders, flagged as folders as the RAR program flags them, come out as other links do. They
    // come last, since a folder's header is not marked as part of a solid stream.
    for (const auto& [name, type, target] :
         {std::tuple{"folder-link", 2, "sub"}, {"junction", 3, "\\??\\C:\\sub"}}) {
        layout.items.push_back({.name = std::string(name) + "/", .link = std::pair{type, target}});
        layout.expected.emplace_back(name, ToBytes(target));
    }
    return layout;
}

TEST_F(Rar5, EveryKindOfLinkWithEverySizeFieldGivesWhatItNamesSolidOrNotInOneVolumeOrMany)
{
    const Rar5LinkLayout layout = Rar5Links();
    for (const auto& [name, options] : {std::pair{"plain.rar", Rar5Options{}},
                                        {"solid.rar", Rar5Options{.solid = true}},
                                        {"plain-set.rar", Rar5Options{.volumeSize = 4000}},
                                        {"solid-set.rar", Rar5Options{.solid = true, .volumeSize = 4000}}}) {
        const std::vector<Path> volumes = WriteRar5(folder / name, layout.items, options);
        const std::string first = volumes.front().filename().string();
        EXPECT_EQ(volumes.size() > 1, options.volumeSize != 0) << name;
        // lsar takes a size that the header leaves unknown as the size field's, and fails those items.
        const RunResult peer = RunProgram({"lsar", "-t", first}, {folder.Get()});
        for (const char* item : {"a.txt", "c.txt", "d.txt"})
            EXPECT_THAT(peer.out, HasSubstr(std::string(item) + "... OK.")) << name;
        EXPECT_THAT(peer.out, HasSubstr("30 passed, 2 failed.")) << name;
        fs::remove_all(folder / "unar");
        RunProgram({"unar", "-q", "-D", "-o", "unar", first}, {folder.Get()});
        for (const auto& [item, bytes] : layout.expected) {
            const Path place = folder / "unar" / item;
            if (layout.copies.contains(item)) {
                EXPECT_TRUE(SameBytes(ReadFile(place), bytes)) << name << " " << item;
            } else if (!layout.unarDiffers.contains(item)) {
                EXPECT_TRUE(SameBytes(TargetOrBytes(place), bytes)) << name << " " << item;
            }
        }

        EXPECT_THAT(Complaint({"test", first}, 0), HasSubstr("Every item is good.")) << name;
        fs::remove_all(folder / "out");
        Output({"extract", first, "out"});
        const std::string listed = "\n" + Output({"list", first});
        for (const auto& [item, bytes] : layout.expected) {
            EXPECT_TRUE(SameBytes(ReadFile(folder / "out" / item), bytes)) << name << " " << item;
            EXPECT_THAT(listed, HasSubstr("\n" + std::to_string(bytes.size()) + "\t" + item + "\n"))
                << name << " " << item;
            // A solid archive in volumes does not mount.
            if (!options.solid || options.volumeSize == 0) {
                EXPECT_TRUE(SameBytes(BytesOf(Output({"read", first, "--item", item})), bytes))
                    << name << " " << item;
            }
        }
    }
}

TEST_F(Rar5, LinksToAnItemLargerThanIsKeptInMemoryGetItsBytesFromASpoolOrElseFromAPassOfTheirOwn)
{
    const Bytes large = RandomBytes(65 * MiB, 7);
    WriteRar5(folder / "large.rar", {{.name = "a", .data = RandomBytes(1000)},
                                     {.name = "large", .data = large},
                                     {.name = "h1", .link = std::pair{4, "large"}},
                                     {.name = "c", .link = std::pair{5, "h1"}, .statedSize = 65 * MiB}});
    for (const Command& prefix : {Command{}, {"env", "TMPDIR=" + (folder / "missing").string()}}) {
        fs::remove_all(folder / "out");
        MustRun(With(prefix, {"extract", "large.rar", "out"}), {folder.Get()});
        for (const char* item : {"large", "h1", "c"})
            EXPECT_TRUE(SameBytes(ReadFile(folder / "out" / item), large)) << item << " " << prefix.size();
    }
}

TEST_F(Rar5, ALinkBehindEncryptedHeadersGivesWhatItNamesAsTheStockHandlerNamesIt)
{
    // The headers cannot be read without the key, so what each link names is what the stock handler tells.
    const Bytes data = RandomBytes(3000, 3);
    WriteRar5(folder / "locked.rar",
              {{.name = "a", .data = RandomBytes(100), .compressed = true},
               {.name = "c", .data = data, .compressed = true},
               {.name = "h1", .link = std::pair{4, "c"}},
               {.name = "h2", .link = std::pair{4, "h1"}},
               {.name = "s", .link = std::pair{1, "c"}},
               {.name = "copy", .link = std::pair{5, "c"}}},
              {.solid = true, .password = "pw", .encryptHeaders = true});
    WriteFile(folder / "password", ToBytes("pw\n"));
    EXPECT_THAT(Complaint({"test", "locked.rar", "--password-file", "password"}, 0),
                HasSubstr("Every item is good."));
    EXPECT_EQ(Output({"list", "locked.rar", "--password-file", "password"}),
              "100\ta\n3000\tc\n3000\th1\n3000\th2\n1\ts\n3000\tcopy\n");
    Output({"extract", "locked.rar", "out", "--password-file", "password"});
    for (const char* item : {"c", "h1", "h2", "copy"})
        EXPECT_TRUE(SameBytes(ReadFile(folder / "out" / item), data)) << item;
    EXPECT_TRUE(SameBytes(ReadFile(folder / "out/s"), ToBytes("c")));
}

TEST_F(Rar5, AMountedStoredItemFailsAtItsEndWhenItsChecksumIsWrong)
{
    const std::string blake2sp = std::string(kMarkerAndMain) +
                                 "15efa768370203230c000ca483020001086974656d2e74787422020043958a843c00345bae4"
                                 "492cc04ecd1e47453469afeae277e"
                                 "067cad66244625eb68656c6c6f20776f726c640a" +
                                 std::string(kEnd);
    const std::string crc32 = std::string(kMarkerAndMain) + std::string(kItemHeader) + std::string(kEnd);
    for (const auto& [name, hex] : {std::pair{"blake2sp.rar", blake2sp}, {"crc32.rar", crc32}}) {
        const Path archive = Write(name, hex);
        EXPECT_THAT(Other({"7z", "t", name}), HasSubstr("Everything is Ok")) << name;
        EXPECT_EQ(Output({"read", name, "--item", "item.txt"}), "hello world\n");
        PatchFile(archive, TextOf(ReadFile(archive)).find("hello"), ToBytes("H"));
        EXPECT_THAT(RunProgram({"7z", "t", name}, {folder.Get()}).err, HasSubstr("CRC Failed")) << name;
        EXPECT_THAT(Complaint({"read", name, "--item", "item.txt"}), HasSubstr("(0xE00E0003)")) << name;
        EXPECT_THAT(Complaint({"test", name}), HasSubstr("(0xE00E0003)")) << name;
    }
}

TEST_F(Rar5, AHeaderOfAnUnknownKindOrLongerThanItsFieldsIsPassedOverByItsSize)
{
    const std::string main = std::string(kMarkerAndMain);
    const std::string rest = std::string(kItemHeader) + std::string(kEnd);
    const std::pair<const char*, std::string> cases[] = {
        // Of kind 16, flagged "skip if unknown", and the same without the flag.
        {"skipped.rar", main + "8c396af30a10040000000000000000" + rest},
        {"unflagged.rar", main + "000000000a10000000000000000000" + rest},
        // One with data of its own.
        {"with-data.rar", main + "00000000030902056162636465" + rest},
        // Main and file headers with bytes behind their fields.
        {"long-main.rar", "526172211a070100a1bdc9cb0b0100000000000000000000" + rest},
        {"long-file.rar",
         main +
             "000000001a02020c040ca4032d3b08af0001086974656d2e7478740000000068656c6c6f20776f726c"
             "640a" +
             std::string(kEnd)},
    };
    for (const auto& [name, hex] : cases) {
        Write(name, hex);
        EXPECT_TRUE(SameBytes(UnarGives(name, "item.txt"), ToBytes("hello world\n"))) << name;
        EXPECT_TRUE(SameBytes(EngineGives(name, "item.txt"), ToBytes("hello world\n"))) << name;
    }
}

TEST_F(Rar5, AHeaderOfAnUnknownKindInALaterVolumeIsPassedOverToo)
{
    const Tree tree{{"a", RandomBytes(3000)}, {"b", RandomBytes(3000, 2)}};
    const std::vector<Path> volumes = WriteRar5(folder / "set.rar", Rar5ItemsOf(tree), {.volumeSize = 4000});
    ASSERT_EQ(volumes.size(), 2u);
    Bytes second = ReadFile(volumes[1]);
    const Rar5HeaderPlace main = PlainRar5Headers(second).front();
    const Bytes unknown = FromHex("000000000a10000000000000000000");
    second.insert(second.begin() + static_cast<ptrdiff_t>(main.offset + main.size), unknown.begin(),
                  unknown.end());
    ResealRar5Headers(second);
    WriteFile(volumes[1], second);

    const std::string first = volumes[0].filename().string();
    for (const auto& [name, data] : tree) {
        EXPECT_TRUE(SameBytes(UnarGives(first, name), data)) << name;
        EXPECT_TRUE(SameBytes(EngineGives(first, name), data)) << name;
    }
}
TEST_F(Rar5, BehindOtherBytesEveryHeaderLayoutMountsAsItBrowses)
{
    const std::string main = std::string(kMarkerAndMain);
    const std::string item = std::string(kItemHeader);
    const std::string end = std::string(kEnd);
    const std::pair<const char*, std::string> layouts[] = {
        {"skip", main + "8c396af30a10040000000000000000" + item + end},
        {"long-main", "526172211a070100a1bdc9cb0b0100000000000000000000" + item + end},
        {"long-file",
         main + "000000001a02020c040ca4032d3b08af0001086974656d2e7478740000000068656c6c6f20776f726c640a" +
             end},
        // A service header named "XX", with nothing of its own.
        {"long-service", main + item + "000000000e0300000000000002585800000000" + end},
        {"long-end", main + item + "000000000705040000000000"},
    };
    // Nearer the start than sniffing looks, and farther, and bytes that hold the markers of RAR 5 and RAR 4
    // with no archive behind them.
    Bytes falseMarkers = RandomBytes(600'000);
    std::ranges::copy(FromHex("526172211a0701001234567801"), falseMarkers.begin() + 1000);
    std::ranges::copy(FromHex("526172211a07001234730000"), falseMarkers.begin() + 2000);
    const std::pair<const char*, Bytes> stubs[] = {
        {"near", Bytes(400'000)}, {"far", Bytes(600'000)}, {"false", falseMarkers}};
    for (const auto& [stubName, stub] : stubs) {
        for (const auto& [name, hex] : layouts) {
            Write("plain.rar", hex);
            EXPECT_THAT(Other({"lsar", "-t", "plain.rar"}), HasSubstr("1 passed, 0 failed")) << name;
            Bytes file = stub;
            Append(file, ReadFile(folder / "plain.rar"));
            const std::string stubbed = std::string(stubName) + "-" + name + ".rar";
            WriteFile(folder / stubbed, file);
            EXPECT_TRUE(SameBytes(EngineGives(stubbed, "item.txt"), ToBytes("hello world\n"))) << stubbed;
        }
    }
}

/// RAR 4 archives are checked the same ways.
using Rar4 = Rar5;

/// A RAR 4 block of `type` with six bytes of its own and, behind them, `data`, announced by its flags.
Bytes Rar4Block(uint8_t type, uint16_t flags, ByteView data, bool rightChecksum = true)
{
    Bytes body{type};
    const uint16_t sized = data.empty() ? flags : flags | NRar::kBlockHasData;
    Append(body, BytesOf(Le16(sized)));
    const size_t headerSize = sizeof(NRar::BlockRecord) + (data.empty() ? 0 : sizeof(Le32)) + 6;
    Append(body, BytesOf(Le16(static_cast<uint16_t>(headerSize))));
    if (!data.empty())
        Append(body, BytesOf(Le32(static_cast<uint32_t>(data.size()))));
    Append(body, Bytes(6, 0x5A));
    const auto checksum = static_cast<uint16_t>(NRar::ShortChecksum(body) ^ (rightChecksum ? 0 : 0xFFFF));
    const Le16 stored(checksum);
    Bytes block;
    Append(block, BytesOf(stored));
    Append(block, body);
    Append(block, data);
    return block;
}

TEST_F(Rar4, ABlockOfAnUnknownKindIsPassedOverByItsSize)
{
    // a.txt, then a block of kind 0x90 flagged "skip if unknown", then b.txt.
    const Path u4 = WriteFile(
        folder / "u4.rar",
        FromHex("526172211a0700cf907300000d0000000000000006489000400c000000000000c07874008025000c0000000c0000"
                "00032d3b08af0000005a1d30050020000000612e74787468656c6c6f20776f726c640a886b7400802500040000"
                "000400000003a39f28060000005a1d30050020000000622e7478746265650ac43d7b00400700"));
    EXPECT_TRUE(SameBytes(UnarGives("u4.rar", "b.txt"), ToBytes("bee\n")));
    EXPECT_TRUE(SameBytes(EngineGives("u4.rar", "b.txt"), ToBytes("bee\n")));
    Bytes stubbed(600'000);
    Append(stubbed, ReadFile(u4));
    WriteFile(folder / "stubbed.rar", stubbed);
    EXPECT_TRUE(SameBytes(EngineGives("stubbed.rar", "b.txt"), ToBytes("bee\n")));

    // Flagged to be skipped or not, with data or without, of no kind that RAR writes, a marker's or one
    // that the writer of old comments and signatures would know, whatever its checksum: each in every
    // volume, behind the main header.
    constexpr uint16_t kSkipIfUnknown = 0x4000;
    const Bytes data = ToBytes("data of the block");
    const std::pair<const char*, Bytes> blocks[] = {
        {"skipped", Rar4Block(0x90, kSkipIfUnknown, {})},
        {"unflagged-data", Rar4Block(0x7C, 0, data)},
        {"zero-kind", Rar4Block(0x00, kSkipIfUnknown, data)},
        {"marker-kind", Rar4Block(0x72, 0, {})},
        {"signature", Rar4Block(0x79, 0, data)},
        {"wrong-checksum", Rar4Block(0xF0, 0, data, /*rightChecksum=*/false)},
    };
    const Tree tree{{"a", RandomBytes(3000)}, {"b", RandomBytes(3000, 2)}};
    for (const auto& [name, block] : blocks) {
        SCOPED_TRACE(name);
        const std::vector<Path> volumes =
            WriteRar(folder / (std::string(name) + ".rar"), RarItemsOf(tree), {.volumeSize = 4000});
        ASSERT_EQ(volumes.size(), 2u);
        for (const Path& volume : volumes) {
            Bytes bytes = ReadFile(volume);
            const size_t behindMain = NRar::kMarker.size() + *RecordAt<Le16>(bytes, NRar::kMarker.size() + 5);
            bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(behindMain), block.begin(), block.end());
            WriteFile(volume, bytes);
        }
        const std::string first = volumes[0].filename().string();
        for (const auto& [item, bytes] : tree) {
            EXPECT_TRUE(SameBytes(UnarGives(first, item), bytes)) << item;
            EXPECT_TRUE(SameBytes(EngineGives(first, item), bytes)) << item;
        }
    }
}

/// Puts `tail` behind the fields of the RAR 4 header at `at`, with `flags` added, and seals it anew.
void Lengthen(Bytes& volume, size_t at, ByteView tail, uint16_t flags = 0)
{
    NRar::BlockRecord block = *RecordAt<NRar::BlockRecord>(volume, at);
    volume.insert(volume.begin() + static_cast<ptrdiff_t>(at + block.headerSize), tail.begin(), tail.end());
    block.flags = static_cast<uint16_t>(block.flags | flags);
    block.headerSize = static_cast<uint16_t>(block.headerSize + tail.size());
    std::ranges::copy(BytesOf(block), volume.begin() + static_cast<ptrdiff_t>(at));
    block.checksum = NRar::ShortChecksum(ByteView(volume).subspan(at + sizeof(Le16), block.headerSize - 2));
    std::ranges::copy(BytesOf(block), volume.begin() + static_cast<ptrdiff_t>(at));
}

TEST_F(Rar4, AMainOrFileHeaderLongerThanItsFieldsEndsWhereItsSizeSays)
{
    constexpr uint16_t kFileHasExtendedTimes = 0x1000;
    const Bytes behind(4, 0);
    // The file's own time made more precise by three bytes, then four that no field takes.
    const Bytes timesAndMore{0x00, 0xB0, 1, 2, 3, 0, 0, 0, 0};
    struct Case {
        const char* name;
        ByteView mainTail;
        ByteView fileTail;
        uint16_t fileFlags;
    };
    const Case cases[] = {
        {"long-main", behind, {}, 0},
        {"long-file", {}, behind, 0},
        {"long-file-times", {}, timesAndMore, kFileHasExtendedTimes},
    };
    const Tree tree{{"a", RandomBytes(3000)}, {"b", RandomBytes(3000, 2)}};
    for (const auto& [name, mainTail, fileTail, fileFlags] : cases) {
        SCOPED_TRACE(name);
        const std::vector<Path> volumes =
            WriteRar(folder / (std::string(name) + ".rar"), RarItemsOf(tree), {.volumeSize = 4000});
        ASSERT_EQ(volumes.size(), 2u);
        // In every volume: the main header and the first file header behind it.
        for (const Path& volume : volumes) {
            Bytes bytes = ReadFile(volume);
            const size_t main = NRar::kMarker.size();
            if (!mainTail.empty())
                Lengthen(bytes, main, mainTail);
            const size_t file = main + RecordAt<NRar::BlockRecord>(bytes, main)->headerSize;
            if (!fileTail.empty())
                Lengthen(bytes, file, fileTail, fileFlags);
            WriteFile(volume, bytes);
        }
        const std::string first = volumes[0].filename().string();
        for (const auto& [item, bytes] : tree) {
            EXPECT_TRUE(SameBytes(UnarGives(first, item), bytes)) << item;
            EXPECT_TRUE(SameBytes(EngineGives(first, item), bytes)) << item;
        }
    }
}

/// What each way of the engine, and its peer, makes of an item of the table below.
struct LinkItem {
    const char* name;
    std::string bytes; ///< Of a file, or the target of a symbolic link.
    bool symbolic = false;
    bool longTarget = false;
};

const std::string kLongTarget(200, 't'); // More than a Rock Ridge record holds.

/// "h" is a hard link to "a.txt", "sd" a symbolic link to the folder "d", "up" one to "..", and "far" one to
/// a target too long for some records.
const LinkItem kLinkItems[] = {
    {"a.txt", "hello\n"},
    {"d/f", "in d\n"},
    {"h", "hello\n"},
    {"l", "a.txt", true},
    {"sd", "d", true},
    {"up", "..", true},
    {"far", kLongTarget, true, true},
};

enum class Peer { Bsdtar, Wimapply, None };

constexpr uint32_t kUnixLink = 0120777;

/// As the RAR program stores them on Unix: it keeps no hard links, and a symbolic link has its target as
/// data.
void WriteRar3Links(const Path& archive)
{
    std::vector<RarItem> items{{.name = "d/"}};
    for (const LinkItem& item : kLinkItems) {
        RarItem each{.name = item.name, .data = ToBytes(item.bytes)};
        if (item.symbolic)
            each.unixMode = kUnixLink;
        items.push_back(each);
    }
    WriteRar(archive, items);
}

/// How a program, or a writer of the tests, stores the folder "in".
struct LinkMaker {
    const char* archive;
    /// Run in "in" by the shell, with $ITEMS, the items in order, folders before what they hold.
    const char* make = nullptr;
    void (*write)(const Path& archive) = nullptr; ///< In place of a program.
    Peer peer = Peer::Bsdtar;
    bool mounts = false;
    bool longTargets = true;
    const char* ownItem = nullptr; ///< One that the format adds.
};

const LinkMaker kLinkMakers[] = {
    {"gnu.tar", "tar -cf ../gnu.tar --no-recursion $ITEMS"},
    {"pax.tar", "bsdtar -cf ../pax.tar -n --format pax $ITEMS"},
    {.archive = "ustar.tar",
     .make = "bsdtar -cf ../ustar.tar -n --format ustar $ITEMS",
     .longTargets = false},
    {"crc.cpio", "printf '%s\\n' $ITEMS | cpio --quiet -o -H crc > ../crc.cpio"},
    {"newc.cpio", "printf '%s\\n' $ITEMS | bsdtar -cf ../newc.cpio -n --format newc -T -"},
    {"odc.cpio", "printf '%s\\n' $ITEMS | bsdtar -cf ../odc.cpio -n --format odc -T -"},
    {.archive = "links.zip", .make = "zip -qy ../links.zip $ITEMS", .mounts = true},
    {"links.7z", "7z a -bd -snl -snh ../links.7z $ITEMS"},
    {.archive = "links.xar",
     .make = "bsdtar -cf ../links.xar -n --format xar $ITEMS",
     .ownItem = "[TOC].xml"},
    {.archive = "links.wim",
     .make = "wimcapture . ../links.wim >/dev/null",
     .peer = Peer::Wimapply,
     .mounts = true},
    {"joliet.iso", "genisoimage -quiet -R -J -o ../joliet.iso ."},
    {"plain.iso", "genisoimage -quiet -R -o ../plain.iso ."},
    // Its UDF tree, which is listed, holds each link as an empty file.
    {"udf.iso", "genisoimage -quiet -R -J -udf -o ../udf.iso ."},
    {"xorriso-joliet.iso", "xorriso -as mkisofs -R -J -o ../xorriso-joliet.iso . 2>/dev/null"},
    {"xorriso-plain.iso", "xorriso -as mkisofs -R -o ../xorriso-plain.iso . 2>/dev/null"},
    {"bsdtar.iso", "bsdtar -cf ../bsdtar.iso --format iso9660 ."},
    {.archive = "rar3.rar", .write = WriteRar3Links, .peer = Peer::None, .mounts = true},
};

TEST_F(Host, ALinkOfAnyFormatComesOutAsAFileThatHoldsItsTargetAndAHardLinkAsACopy)
{
    WriteTree(folder.Get(),
              {{"in/", {}}, {"in/a.txt", ToBytes("hello\n")}, {"in/d/", {}}, {"in/d/f", ToBytes("in d\n")}});
    fs::create_hard_link(folder / "in/a.txt", folder / "in/h");
    for (const LinkItem& item : kLinkItems) {
        if (item.symbolic)
            fs::create_symlink(item.bytes, folder / "in" / item.name);
    }

    for (const LinkMaker& maker : kLinkMakers) {
        const std::string archive = maker.archive;
        SCOPED_TRACE(archive);
        const auto holds = [&](const LinkItem& item) { return maker.longTargets || !item.longTarget; };
        std::string items = "a.txt d";
        for (const LinkItem& item : kLinkItems) {
            if (holds(item) && item.name != std::string_view("a.txt"))
                items += std::string(" ") + item.name;
        }
        if (maker.make)
            MustRun({"sh", "-c", "ITEMS='" + items + "'; " + maker.make}, {folder / "in"});
        else
            maker.write(folder / archive);

        // What the format's own programs, or bsdtar, make of it: a symbolic link gives its target.
        fs::remove_all(folder / "peer");
        fs::create_directory(folder / "peer");
        if (maker.peer == Peer::Wimapply)
            Other({"wimapply", archive, "peer"});
        else if (maker.peer == Peer::Bsdtar)
            Other({"bsdtar", "-xf", archive, "-C", "peer"});
        for (const LinkItem& item : kLinkItems) {
            const Path place = folder / "peer" / item.name;
            if (maker.peer != Peer::None && holds(item)) {
                EXPECT_EQ(fs::is_symlink(place)        ? fs::read_symlink(place).string()
                          : fs::is_regular_file(place) ? TextOf(ReadFile(place))
                                                       : "(none)",
                          item.bytes)
                    << archive << " " << item.name;
            }
        }

        EXPECT_THAT(Complaint({"test", archive}, 0), HasSubstr("Every item is good.")) << archive;
        fs::remove_all(folder / "out");
        EXPECT_EQ(RunProgram(With({}, {"extract", archive, "out"}), {folder.Get()}).exitCode, 0) << archive;
        std::set<std::string> made;
        for (const auto& entry : fs::directory_iterator(folder / "out"))
            made.insert(entry.path().filename().string());
        std::set<std::string> wanted{"a.txt", "d", "h", "l", "sd", "up"};
        if (maker.longTargets)
            wanted.insert("far");
        if (maker.ownItem)
            wanted.insert(maker.ownItem);
        EXPECT_EQ(made, wanted) << archive;
        EXPECT_TRUE(fs::is_directory(folder / "out/d")) << archive;

        const std::string listed = RunProgram(With({}, {"list", archive}), {folder.Get()}).out;
        EXPECT_THAT(listed, HasSubstr("0\td/")) << archive;
        for (const LinkItem& item : kLinkItems) {
            if (!holds(item))
                continue;
            const Path place = folder / "out" / item.name;
            EXPECT_EQ(fs::is_regular_file(place) ? TextOf(ReadFile(place)) : "(none)", item.bytes)
                << archive << " " << item.name;
            EXPECT_THAT(listed, HasSubstr(std::to_string(item.bytes.size()) + "\t" + item.name + "\n"))
                << archive;
            if (maker.mounts) {
                EXPECT_EQ(RunProgram(With({}, {"read", archive, "--item", item.name}), {folder.Get()}).out,
                          item.bytes)
                    << archive << " " << item.name;
            }
        }
    }
}

TEST_F(Host, ARockRidgeTargetOfManyPartsComesOutAsItWasWritten)
{
    // Targets that end in "..", begin at the root, hold it within, and go on in further records and in
    // continuation areas.
    std::string parts;
    for (int part = 0; part < 30; ++part)
        parts += (part ? "/part" : "part") + std::to_string(100 + part);
    std::string ups;
    for (int up = 0; up < 40; ++up)
        ups += "../";
    const std::pair<const char*, std::string> links[] = {{"up", ".."},       {"abs", "/usr/.."},
                                                         {"dot", "a/./b"},   {"twice", "a//b"},
                                                         {"ups", ups + "e"}, {"parts", parts}};
    fs::create_directory(folder / "in");
    for (const auto& [link, target] : links)
        fs::create_symlink(target, folder / "in" / link);
    for (const char* make :
         {"genisoimage -quiet -R -o ../made.iso .", "genisoimage -quiet -R -J -o ../made.iso .",
          "xorriso -as mkisofs -R -J -o ../made.iso . 2>/dev/null"}) {
        fs::remove(folder / "made.iso");
        MustRun({"sh", "-c", make}, {folder / "in"});
        fs::remove_all(folder / "out");
        Output({"extract", "made.iso", "out"});
        const std::string listed = Output({"list", "made.iso"});
        for (const auto& [link, target] : links) {
            EXPECT_EQ(TextOf(ReadFile(folder / "out" / link)), target) << make << " " << link;
            EXPECT_THAT(listed, HasSubstr(std::to_string(target.size()) + "\t" + link + "\n")) << make;
        }
    }
}

TEST_F(Host, AFolderThatRockRidgeMovedOutOfTheWayComesOutWhereItBelongs)
{
    // The primary tree holds eight levels, and the folders below them are moved to "rr_moved": by
    // genisoimage once more from within a moved one, at 17 levels. bsdtar fails at such a depth.
    for (const auto& [levels, make] :
         {std::pair{17, "genisoimage -quiet -R -o ../made.iso ."},
          {12, "bsdtar -cf ../made.iso --format iso9660 --options '!joliet' ."}}) {
        SCOPED_TRACE(make);
        fs::remove_all(folder / "in");
        std::string deep;
        for (int level = 1; level <= levels; ++level)
            deep += std::to_string(level) + "/";
        fs::create_directories(folder / "in" / deep);
        WriteFile(folder / "in" / deep / "z", "deep\n");
        WriteFile(folder / "in/top", "top\n");
        fs::create_symlink("../x", folder / "in/1/2/3/4/5/6/7/8/9/10/l");
        fs::remove(folder / "made.iso");
        MustRun({"sh", "-c", make}, {folder / "in"});
        EXPECT_THAT(Other({"isoinfo", "-l", "-i", "made.iso"}), HasSubstr("RR_MOVED"));

        EXPECT_THAT(Complaint({"test", "made.iso"}, 0), HasSubstr("Every item is good."));
        EXPECT_THAT(Output({"list", "made.iso"}), Not(HasSubstr("rr_moved")));
        fs::remove_all(folder / "out");
        Output({"extract", "made.iso", "out"});
        EXPECT_EQ(TextOf(ReadFile(folder / "out" / deep / "z")), "deep\n");
        EXPECT_EQ(TextOf(ReadFile(folder / "out/1/2/3/4/5/6/7/8/9/10/l")), "../x");
        fs::remove_all(folder / "peer");
        fs::create_directory(folder / "peer");
        Other({"bsdtar", "-xf", "made.iso", "-C", "peer"});
        EXPECT_EQ(fs::read_symlink(folder / "peer/1/2/3/4/5/6/7/8/9/10/l"), "../x");
        fs::remove(folder / "peer/1/2/3/4/5/6/7/8/9/10/l");
        fs::remove(folder / "out/1/2/3/4/5/6/7/8/9/10/l");
        EXPECT_TRUE(SameTree(ReadTree(folder / "out"), ReadTree(folder / "peer")));
    }
}

/// Writes a tar file of entries "name=bytes" (a file), "name>target" (a hard link) and "name@target" (a
/// symbolic link), in order, as Python's tarfile lays them out.
void WriteTar(const Path& archive, const std::vector<std::string>& entries)
{
    std::string script =
        "import io, sys, tarfile\n"
        "with tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT) as t:\n"
        "    for entry in sys.argv[2:]:\n"
        "        for mark, kind in (('=', None), ('>', tarfile.LNKTYPE), ('@', tarfile.SYMTYPE)):\n"
        "            if mark in entry:\n"
        "                name, value = entry.split(mark, 1)\n"
        "                break\n"
        "        info = tarfile.TarInfo(name)\n"
        "        if kind is None:\n"
        "            info.size = len(value)\n"
        "            t.addfile(info, io.BytesIO(value.encode()))\n"
        "        else:\n"
        "            info.type, info.linkname = kind, value\n"
        "            t.addfile(info)\n";
    Command command{"python3", "-c", script, archive.string()};
    command.insert(command.end(), entries.begin(), entries.end());
    MustRun(command);
}

TEST_F(Host, ATarHardLinkIsFollowedThroughOtherLinksAndOneThatNamesNoEarlierItemFailsAlike)
{
    // "c" names "b", which names "a"; "d" names "./a", and "e" names a symbolic link.
    WriteTar(folder / "chain.tar", {"a=hello\n", "b>a", "c>b", "d>./a", "s@a", "e>s"});
    fs::create_directory(folder / "peer");
    Other({"bsdtar", "-xf", "chain.tar", "-C", "peer"});
    Output({"extract", "chain.tar", "out"});
    EXPECT_THAT(Complaint({"test", "chain.tar"}, 0), HasSubstr("Every item is good."));
    const std::string listed = Output({"list", "chain.tar"});
    for (const char* item : {"a", "b", "c", "d"}) {
        EXPECT_EQ(TextOf(ReadFile(folder / "peer" / item)), "hello\n") << item;
        EXPECT_EQ(TextOf(ReadFile(folder / "out" / item)), "hello\n") << item;
        EXPECT_THAT(listed, HasSubstr(std::string("6\t") + item + "\n"));
    }
    EXPECT_EQ(fs::read_symlink(folder / "peer/e"), "a");
    EXPECT_EQ(TextOf(ReadFile(folder / "out/e")), "a");
    EXPECT_THAT(listed, HasSubstr("1\te\n"));

    // The item that the link names comes after it, or not at all.
    WriteTar(folder / "later.tar", {"b>a", "a=hello\n"});
    WriteTar(folder / "gone.tar", {"a=hello\n", "b>gone"});
    for (const auto& [archive, named] : {std::pair{"later.tar", "a"}, {"gone.tar", "gone"}}) {
        fs::remove_all(folder / "peer");
        fs::create_directory(folder / "peer");
        EXPECT_NE(RunProgram({"bsdtar", "-xf", archive, "-C", "peer"}, {folder.Get()}).exitCode, 0)
            << archive;
        fs::remove_all(folder / "out");
        for (const Command& command : {Command{"test", archive}, {"extract", archive, "out"}})
            EXPECT_THAT(Complaint(command), HasSubstr("b: The item is a hard link to " + std::string(named) +
                                                      ", which the archive does not hold before it."))
                << archive << " " << command[0];
        EXPECT_EQ(TextOf(ReadFile(folder / "out/a")), "hello\n") << archive;
    }
}

TEST_F(Host, AWimLinkGivesTheTargetThatItsRecordShowsAndNoEmptyStream)
{
    WriteTree(folder.Get(), {{"in/", {}}, {"in/a.txt", ToBytes("x\n")}});
    fs::create_symlink("/far/away", folder / "in/far");
    Other({"wimcapture", "in", "far.wim"});
    EXPECT_THAT(Other({"wimdir", "far.wim", "--detailed"}), HasSubstr("Reparse Tag         = 0xa000000c"));
    // Taken on this system, the image holds the target as if it were on a drive of its own.
    EXPECT_EQ(Output({"list", "far.wim"}), "2\ta.txt\n11\tfar\n");
    Output({"extract", "far.wim", "out"});
    EXPECT_TRUE(SameBytes(ReadFile(folder / "out/far"), ToBytes("C:\\far\\away")));
    EXPECT_EQ(Output({"read", "far.wim", "--item", "far"}), "C:\\far\\away");
}

TEST_F(Host, AnArchiveOfWhichTheLibraryCouldNotReadAPartFailsEveryCommand)
{
    // Its headers are encrypted, so the stock handler meets a kind of header that it does not know.
    WriteRar5(folder / "unknown.rar", Rar5ItemsOf({{"item.txt", ToBytes("hello world\n")}}),
              {.password = "secret", .encryptHeaders = true, .unknownHeader = true});
    const RunResult peer = RunProgram({"7z", "l", "-psecret", "unknown.rar"}, {folder.Get()});
    EXPECT_THAT(peer.out + peer.err, HasSubstr("Unsupported feature"));
    WriteFile(folder / "password", ToBytes("secret\n"));
    for (const Command& command : {Command{"test", "unknown.rar", "--password-file", "password"},
                                   {"list", "unknown.rar", "--password-file", "password"},
                                   {"extract", "unknown.rar", "out", "--password-file", "password"}}) {
        const RunResult result = RunProgram(With({}, command), {folder.Get()});
        EXPECT_EQ(result.exitCode, 1) << command[0];
        EXPECT_THAT(result.err, HasSubstr("unknown.rar")) << command[0];
        EXPECT_THAT(result.err, Not(HasSubstr("Every item is good"))) << command[0];
    }
}

TEST_F(Host, AnItemOfAnUnsupportedMethodSaysSoWithARealStatus)
{
    WriteRar(folder / "old.rar",
             {RarItem{"version 2.0", CompressibleBytes(1000), RarMethod::Lz, /*version=*/20}});
    const std::string complaint = Complaint({"test", "old.rar"});
    EXPECT_THAT(complaint, HasSubstr("unsupported method. (0xE00E0001)"));
    EXPECT_THAT(complaint, Not(HasSubstr("0x00000001")));
}

} // namespace
} // namespace NTest
