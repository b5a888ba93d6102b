#include "host.h"

using testing::HasSubstr;
using testing::Not;

namespace fs = std::filesystem;

namespace NTest {
namespace {

TEST_F(Host, RefusesWrongUsageBeforeItTouchesAFile)
{
    const Command wrong[] = {
        {},
        {"mount", "x"},
        {"list"},
        {"list", ""},
        {"read", "x", "--offset", "1T"},
        {"read", "x", "--length", "99999999999G"},
        {"read", "x", "--ram-disk"},
        {"read", "--ram-disk", "--size", "0", "--fs", "none"},
        {"create", "x.rar", "in"},
        {"create", "x.zip"},
        {"create", "x.zip", "in", "--level", "4"},
        {"create", "x.zip", "in", "--volume-size", "0"},
        {"create", "x.7z", "in", "--encrypt-headers"},
        {"create", "x.iso", "in", "--password"},
        {"create", "x.dvt"},
        {"update", "x.zip"},
        {"explain", "nonsense"},
    };
    for (const Command& arguments : wrong) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        EXPECT_THAT(Complaint(arguments, 2), HasSubstr("--help"));
    }
    const RunResult typed = OnTerminal({}, {"write", "x.dvt"});
    EXPECT_EQ(typed.exitCode, 2);
    EXPECT_THAT(typed.out, HasSubstr("redirect"));
    EXPECT_TRUE(ReadTree(folder.Get()).empty());
    EXPECT_THAT(Output({"create", "--help"}), HasSubstr("--volume-size"));
}

TEST_F(Host, ProbesAndExplains)
{
    EXPECT_EQ(Output({"probe", "x.ZIP"}), "31 browse, create, mount, indexed\n");
    EXPECT_EQ(Output({"explain", "0xE0035003"}), "The VHD file maybe damaged!\n");
    EXPECT_THAT(Complaint({"explain", "0xE0036005"}), HasSubstr("(0x8007013D)"));
    EXPECT_EQ(Complaint({"info", "missing.vhd"}),
              "tarvolo: missing.vhd: The file was not found. (0x80070002)\n");
}

TEST_F(Host, SaysWhatIsWrongAndWithWhichFile)
{
    Other({"mkfifo", "pipe"});
    fs::create_directory(folder / "folder");
    fs::resize_file(WriteFile(folder / "in/big", ""), 2 * GiB);

    EXPECT_THAT(Complaint({"info", "pipe"}), HasSubstr("pipe: It is a pipe, not a file"));
    EXPECT_THAT(Complaint({"read", "/dev/null"}), HasSubstr("/dev/null: It is a device, not a file"));
    EXPECT_THAT(Complaint({"create", "a.iso", "in"}),
                HasSubstr("in/big: The file is 2.0 GiB, and an ISO image takes none of 2 GiB or more."));
    const RunResult folderAsInput =
        RunProgram({"sh", "-c", With({}, {}).front() + " write d.dvt < folder"}, {folder.Get()});
    EXPECT_EQ(folderAsInput.exitCode, 2);
    EXPECT_THAT(folderAsInput.err, HasSubstr("standard input is a folder"));
    EXPECT_FALSE(fs::exists(folder / "a.iso"));
}

TEST_F(Host, NeverRepeatsAPassword)
{
    EXPECT_THAT(Complaint({"info", "ftp://user:sec@ret@127.0.0.1:1/x.iso"}), Not(HasSubstr("ret")));
    EXPECT_THAT(Complaint({"list", "x.zip", "--password=secret"}, 2), Not(HasSubstr("secret")));
    EXPECT_THAT(Complaint({"list", "x.zip", "-psecret"}, 2), Not(HasSubstr("secret")));
}

TEST_F(Host, ListsAndReadsAFolder)
{
    WriteTree(folder / "in", {{"sub/größe.txt", ToBytes("0123456789")}});

    EXPECT_EQ(Output({"list", "in"}), "0\tsub/\n10\tsub/größe.txt\n");
    EXPECT_THAT(Output({"info", "in"}), HasSubstr("type: folder\nitems: 2\n"));
    EXPECT_EQ(Output({"read", "in", "--item", "sub/größe.txt", "--offset", "7", "--length", "1K"}), "789");
    EXPECT_THAT(Complaint({"read", "in", "--item", "other"}), HasSubstr("no such item"));
}

TEST_F(Host, KeepsControlCharactersOfNamesFromATerminal)
{
    WriteFile(folder / "in/a\x1B]0;title\a\xC2\x9Bz", "");

    EXPECT_EQ(OnTerminal({}, {"list", "in"}).out, "0\ta]0;titlez\r\n");
    EXPECT_EQ(Output({"list", "in"}), "0\ta\x1B]0;title\a\xC2\x9Bz\n");
}

} // namespace
} // namespace NTest
