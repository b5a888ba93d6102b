// RAR 5 archives laid out as the RAR program lays out such headers, which Debian's programs cannot make, and
// links of other formats: each as the other programs read it.
#include "host.h"
#include "support/rar5_writer.h"
#include "support/rar_writer.h"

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
    const auto hardLink = [](const char* name, const char* target) {
        return Rar5Item{.name = name, .link = std::pair{4, target}, .statedSize = 12};
    };
    WriteRar5(folder / "chain.rar", {{.name = "item.txt", .data = ToBytes("hello world\n")},
                                     hardLink("h1", "gone"),
                                     hardLink("h2", "h1"),
                                     hardLink("self", "self"),
                                     hardLink("h3", "item.txt")});
    for (const auto& [name, expected] :
         {std::pair<const char*, std::vector<std::pair<const char*, const char*>>>{"copy.rar",
                                                                                   {{"copy.txt", "nothere"}}},
          {"chain.rar", {{"h1", "gone"}, {"h2", "h1"}, {"self", "self"}}}}) {
        fs::remove_all(folder / "out");
        const std::string tested = RunProgram(With({}, {"test", name}), {folder.Get()}).err;
        const std::string extracted = RunProgram(With({}, {"extract", name, "out"}), {folder.Get()}).err;
        for (const auto& [link, target] : expected) {
            const std::string says = std::string(link) + ": The item is a hard link to " + target +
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

TEST_F(Host, ARockRidgeLinkComesOutAsAFileThatHoldsItsTarget)
{
    WriteTree(folder.Get(), {{"in/", {}}, {"in/a.txt", ToBytes("x\n")}});
    fs::create_symlink("a.txt", folder / "in/l");
    Other({"genisoimage", "-quiet", "-R", "-o", "rr.iso", "in"});
    fs::create_directory(folder / "bsdtar");
    Other({"bsdtar", "-xf", "rr.iso", "-C", "bsdtar"});
    ASSERT_EQ(fs::read_symlink(folder / "bsdtar/l"), "a.txt");

    EXPECT_THAT(Output({"list", "rr.iso"}), HasSubstr("5\tl"));
    Output({"extract", "rr.iso", "out"});
    EXPECT_TRUE(SameBytes(ReadFile(folder / "out/l"), ToBytes("a.txt")));
    EXPECT_THAT(Complaint({"test", "rr.iso"}, 0), HasSubstr("Every item is good."));
}

/// "a.txt", then "h", a hard link to it, and "l", a symbolic link to it, as each program stores them.
struct LinkMaker {
    const char* archive;
    Command make; ///< Run in the folder "in".
    bool mounts;
};

const LinkMaker kLinkMakers[] = {
    {"gnu.tar", {"tar", "-cf", "../gnu.tar", "a.txt", "h", "l"}, false},
    {"pax.tar", {"bsdtar", "-cf", "../pax.tar", "--format", "pax", "a.txt", "h", "l"}, false},
    {"newc.cpio",
     {"sh", "-c", "printf 'a.txt\\nh\\nl\\n' | bsdtar -cf ../newc.cpio --format newc -T -"},
     false},
    {"links.7z", {"7z", "a", "-bd", "-snl", "-snh", "../links.7z", "a.txt", "h", "l"}, false},
    {"links.zip", {"zip", "-qy", "../links.zip", "a.txt", "h", "l"}, true},
    {"links.wim", {"wimcapture", ".", "../links.wim"}, true},
};

TEST_F(Host, ALinkOfAnyFormatComesOutAsItsTargetAndAHardLinkAsACopy)
{
    WriteTree(folder.Get(), {{"in/", {}}, {"in/a.txt", ToBytes("hello\n")}});
    fs::create_hard_link(folder / "in/a.txt", folder / "in/h");
    fs::create_symlink("a.txt", folder / "in/l");
    const std::pair<const char*, const char*> expected[] = {
        {"a.txt", "hello\n"}, {"h", "hello\n"}, {"l", "a.txt"}};
    for (const auto& [archive, make, mounts] : kLinkMakers) {
        RunOptions inside{folder / "in"};
        MustRun(make, inside);
        // What the format's own programs, or bsdtar, make of it.
        fs::remove_all(folder / "peer");
        fs::create_directory(folder / "peer");
        if (std::string_view(archive).ends_with(".wim"))
            Other({"wimapply", archive, "peer"});
        else
            Other({"bsdtar", "-xf", archive, "-C", "peer"});
        ASSERT_EQ(fs::read_symlink(folder / "peer/l"), "a.txt") << archive;

        EXPECT_THAT(Complaint({"test", archive}, 0), HasSubstr("Every item is good.")) << archive;
        fs::remove_all(folder / "out");
        Output({"extract", archive, "out"});
        EXPECT_EQ(std::distance(fs::directory_iterator(folder / "out"), {}), 3) << archive;
        const std::string listed = Output({"list", archive});
        for (const auto& [item, bytes] : expected) {
            EXPECT_TRUE(SameBytes(ReadFile(folder / "out" / item), ToBytes(bytes))) << archive << " " << item;
            EXPECT_THAT(listed, HasSubstr(std::to_string(std::strlen(bytes)) + "\t" + item)) << archive;
            if (mounts) {
                EXPECT_EQ(Output({"read", archive, "--item", item}), bytes) << archive << " " << item;
            }
        }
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
