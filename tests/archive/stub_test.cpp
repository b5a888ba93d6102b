// Archives behind a self-extractor's program, or behind any other bytes.
#include "mount/mounting.h"
#include "support/program_stub.h"
#include "support/rar5_writer.h"
#include "support/rar_writer.h"

using namespace NDVModule;

namespace NTest {
namespace {

const Tree kTree{{"note.txt", ToBytes("a few words")},
                 {"süb/", {}},
                 {"süb/text", CompressibleBytes(200'000)},
                 {"random", RandomBytes(70'000)}};

struct Stub {
    const char* name;
    Bytes (*make)();
    bool isProgram;
    bool seenBy7z = true;
};

const Stub kStubs[] = {
    {"WindowsProgram", [] { return ToBytes(Program("")); }, true},
    // Longer than any stub in which an archive is looked for: only the program's headers tell where it is.
    {"LargeWindowsProgram", [] { return ToBytes(Program("", false, 9 * MiB)); }, true, /*seenBy7z=*/false},
    {"OtherProgram", [] { return ReadFile("/bin/true"); }, false},
    {"Zeros", [] { return Bytes(5000); }, false},
};

struct Carried {
    const char* name;
    std::function<Path(const Path& folder)> make;
};

const Carried kArchives[] = {
    {"Rar", [](const Path& folder) { return WriteRar(folder / "x.rar", RarItemsOf(kTree)).front(); }},
    {"RarSolid",
     [](const Path& folder) {
         return WriteRar(folder / "x.rar", RarItemsOf(kTree, RarMethod::Lz), {.solid = true}).front();
     }},
    {"Rar5", [](const Path& folder) { return WriteRar5(folder / "x.rar", Rar5ItemsOf(kTree)).front(); }},
    {"Wim", [](const Path& folder) { return MakeArchive("Wim", folder, kTree); }},
    {"WimStored", [](const Path& folder) { return MakeArchive("WimStored", folder, kTree); }},
};

using Case = std::tuple<Carried, Stub>;

class BehindStub : public testing::TestWithParam<Case> {};

std::string NameOf(const testing::TestParamInfo<Case>& info)
{
    return std::string(std::get<Carried>(info.param).name) + "Behind" + std::get<Stub>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(, BehindStub,
                         testing::Combine(testing::ValuesIn(kArchives), testing::ValuesIn(kStubs)), NameOf);

TEST_P(BehindStub, IsBrowsedAndMountedAsOtherProgramsSeeIt)
{
    const auto& [carried, stub] = GetParam();
    const TempFolder folder;
    Bytes file = stub.make();
    const size_t stubSize = file.size();
    Append(file, ReadFile(carried.make(folder.Get())));
    const Path path = WriteFile(folder / "setup.exe", file);
    if (stub.seenBy7z) {
        EXPECT_THAT(MustRun({"7z", "l", path}), testing::HasSubstr("Offset = " + std::to_string(stubSize)));
    }

    const auto browsed = Browse(path);
    EXPECT_TRUE(SameTree(ExtractTree(browsed), kTree));
    ArchiveInfo info{};
    Must(browsed->GetArchiveInfo(&info));
    EXPECT_EQ((info.flags & ArchiveInfo::kSelfExtractor) != 0, stub.isProgram);

    // Positions in the archive count from its own start, not from that of the file.
    const auto mounted = MountArchive(path);
    EXPECT_TRUE(SameTree(ReadMountedTree(mounted), kTree));
    const Bytes& text = kTree.at("süb/text");
    for (const size_t offset : {size_t{1}, stubSize, size_t{150'000}})
        EXPECT_TRUE(
            SameBytes(ReadItem(ReaderOf(mounted, "süb/text"), offset, 30'000), Slice(text, offset, 30'000)));
}

/// Farther behind other bytes than sniffing looks, an archive is found where the library finds it, and what
/// a browse opens, a mount opens too.
TEST(BehindALongStub, IsMountedWhereverTheLibraryFindsIt)
{
    const TempFolder folder;
    WriteTree(folder.Get(), kTree);
    MustRun({"zip", "-qr", "commented.zip", "note.txt", "süb", "random"}, {folder.Get()});
    MustRun({"zip", "-qz", "commented.zip"},
            {folder.Get(), "a comment, so that the file ends in no record\n"});
    const Path archives[] = {
        WriteRar(folder / "x.rar", RarItemsOf(kTree)).front(),
        WriteRar(folder / "solid.rar", RarItemsOf(kTree, RarMethod::Lz), {.solid = true}).front(),
        folder / "commented.zip"};
    // The other bytes may look like the first volume of a RAR set, which does not open; what opens behind
    // them is judged by its own head.
    Bytes likeAVolume = RandomBytes(600 * KiB);
    const uint8_t volumeHead[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00, 0x12, 0x34, 0x73, 0x01, 0x01};
    std::ranges::copy(volumeHead, likeAVolume.begin() + 1000);
    const std::pair<const char*, Bytes> stubs[] = {{"long-", RandomBytes(600 * KiB)},
                                                   {"like-a-volume-", likeAVolume}};
    for (const auto& [prefix, stub] : stubs) {
        for (const Path& archive : archives) {
            Bytes file = stub;
            Append(file, ReadFile(archive));
            const Path path = WriteFile(folder / (prefix + archive.filename().string()), file);
            EXPECT_TRUE(SameTree(ExtractTree(Browse(path)), kTree)) << path;
            const auto mounted = MountArchive(path);
            EXPECT_TRUE(SameTree(ReadMountedTree(mounted), kTree)) << path;
            EXPECT_TRUE(SameBytes(ReadItem(ReaderOf(mounted, "süb/text"), 150'000, 30'000),
                                  Slice(kTree.at("süb/text"), 150'000, 30'000)));
        }
    }
}

/// What other programs make may begin with "MZ" and still be no program at all.
TEST(LikeAProgram, IsOpenedAsWhatItIs)
{
    const TempFolder folder;
    // A header offset taken from the name lies before the start of the file, or in the file but with no
    // program's header there.
    const Tree pastTheStart{{"MZ" + std::string(61, 'a') + "é.txt", ToBytes("x")}};
    const Tree noHeader{{"MZreadme.txt", ToBytes("y")}, {"other", CompressibleBytes(1000)}};
    Bytes zipBehind = ToBytes("MZ");
    Append(zipBehind, RandomBytes(3000));
    Append(zipBehind, ReadFile(MakeArchive("ZipDeflated", folder.Get(), noHeader)));
    // Headers of a program whose last section would end far beyond the file.
    constexpr uint32_t kHugeSection = 0xFFFFFF00;
    Bytes zipBehindFalseProgram = ToBytes(Program("", false, 256));
    std::ranges::copy(BytesOf(Le32(kHugeSection)), zipBehindFalseProgram.begin() + 432);
    Append(zipBehindFalseProgram, ReadFile(MakeArchive("ZipDeflated", folder.Get(), noHeader)));

    create_directories(folder / "past");
    create_directories(folder / "none");
    const std::pair<Path, Tree> files[] = {
        {MakeArchive("Tar", folder / "past", pastTheStart), pastTheStart},
        {MakeArchive("Tar", folder / "none", noHeader), noHeader},
        {WriteFile(folder / "zip", zipBehind), noHeader},
        {WriteFile(folder / "false program", zipBehindFalseProgram), noHeader},
    };
    for (const auto& [path, tree] : files) {
        SCOPED_TRACE(path);
        EXPECT_THAT(MustRun({"7z", "l", path}), testing::HasSubstr(tree.begin()->first));
        const auto archive = Browse(path);
        EXPECT_TRUE(SameTree(ExtractTree(archive), tree));
        ArchiveInfo info{};
        Must(archive->GetArchiveInfo(&info));
        EXPECT_EQ(info.flags & ArchiveInfo::kSelfExtractor, 0);
    }
    EXPECT_TRUE(SameTree(ReadMountedTree(MountArchive(folder / "zip")), noHeader));
}

} // namespace
} // namespace NTest
