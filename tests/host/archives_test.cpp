/*
 * Runs the built command-line program on real files in a temporary folder and judges it by its
 * exit code, its messages and the tree that it leaves. The tests of HostArchive run once for each
 * writable format, while those of Host deal with one matter each, often with archives made or read
 * back by tools such as zip, 7z and tar, so that the program is not only measured against itself.
 * Most take the expected tree from what they wrote, change it as the archive changes, and compare
 * it with what was extracted. Commands run inside the temporary folder, so relative names in
 * arguments and messages refer to it.
 */
#include "host.h"
#include "support/archives.h"
#include "support/program_stub.h"
#include "support/qpa_archives.h"
#include "support/rar5_writer.h"
#include "support/rar_writer.h"

#include <chrono>
#include <csignal>
#include <map>
#include <thread>

using testing::HasSubstr;
using testing::Not;

namespace NTest {
namespace {

namespace fs = std::filesystem;

class HostArchive : public Host, public testing::WithParamInterface<std::string> {
protected:
    // Takes the arguments of "extract" without the folder: {"a.zip", "in/empty"} becomes "extract
    // a.zip out in/empty". The archive must come first, and "out" goes in before "extract" does,
    // because the position is counted from the archive. The old folder is removed so that the tree
    // shows this run alone.
    Tree Extracted(Command arguments)
    {
        fs::remove_all(folder / "out");
        arguments.insert(arguments.begin() + 1, "out");
        arguments.insert(arguments.begin(), "extract");
        Output(arguments);
        return ReadTree(folder / "out");
    }

    // The format is chosen by the extension alone. googletest sets the parameter before it
    // constructs the fixture, so it can be used here.
    const std::string archive = "a." + GetParam();
};

// The last argument names each instance after its extension, as in
// "CreatesListsTestsUpdatesAndExtracts/7z". Such names may hold only letters, digits and
// underscores, which a new value has to respect.
INSTANTIATE_TEST_SUITE_P(, HostArchive, testing::Values("7z", "zip", "qpa"),
                         [](auto type) { return type.param; });

TEST_P(HostArchive, CreatesListsTestsUpdatesAndExtracts)
{
    Tree tree = WriteInputs();
    Output({"create", archive, "in/"});
    Output({"test", archive});
    // Each line is the size, a tab and the path. Folders count as 0 bytes and end with a slash.
    EXPECT_THAT(Output({"list", archive}),
                testing::AllOf(HasSubstr("0\tin/empty/\n"), HasSubstr("5\tin/größe.txt\n")));
    EXPECT_THAT(Output({"info", archive}), HasSubstr("flags: updatable\n"));
    EXPECT_TRUE(SameTree(Extracted({archive}), tree));
    // An item that is asked for by name brings the folders above it along, but none of its
    // siblings.
    EXPECT_TRUE(SameTree(Extracted({archive, "in/empty"}), {{"in/", {}}, {"in/empty/", {}}}));

    // One update both adds and deletes. The file is given by its full path but goes in under its
    // bare name, as "new".
    Output({"update", archive, "--add", WriteFile(folder / "new", "first"), "--delete", "in/sub/"});
    // A second item of the same name must replace the first. If both stayed, the extraction below
    // could show either content.
    Output({"update", archive, "--add", WriteFile(folder / "new", "second")});
    // The key of the folder itself is "in/sub/", so the prefix removes it together with its
    // contents.
    std::erase_if(tree, [](const auto& item) { return item.first.starts_with("in/sub/"); });
    tree["new"] = ToBytes("second");
    EXPECT_TRUE(SameTree(Extracted({archive}), tree));
}

TEST_P(HostArchive, EncryptsAlsoWhatIsAddedLater)
{
    Tree tree = WriteInputs();
    // Only the first line is the password, without its CR LF, and the space belongs to it. The
    // wrong password is the part before the space, so a program that cut the line there would take
    // both files for the same password and fail the test.
    WriteTree(folder.Get(), {{"right", ToBytes("pass word\r\nignored")}, {"wrong", ToBytes("pass")}});
    WriteFile(folder / "new", tree["new"] = ToBytes("added later"));
    Output({"create", archive, "in", "--password-file", "right"});

    // An update has to check the password against the items that are there. Otherwise one archive
    // would end up with items under two passwords.
    Complaint({"update", archive, "--add", "new", "--password-file", "wrong"});
    EXPECT_THAT(Complaint({"update", archive, "--add", "new"}), HasSubstr("A password is needed"));
    Output({"update", archive, "--add", "new", "--password-file", "right"});
    EXPECT_TRUE(SameTree(Extracted({archive, "--password-file", "right"}), tree));

    // This extracts over the folder that the last step filled, so it does not go through
    // Extracted, which would empty it. Even with --force, the old file may go only once the new
    // contents have proved good.
    Complaint({"extract", archive, "out", "new", "--password-file", "wrong", "--force"});
    EXPECT_TRUE(SameTree(ReadTree(folder / "out"), tree)) << "a failed item replaces nothing";
}

TEST_P(HostArchive, WritesVolumesAndLeavesNoneOfAnOlderSet)
{
    const Tree tree = WriteInputs();
    Output({"create", archive, "in", "--level", "0", "--volume-size", "40K"});
    // Level 0 stores the data, so the number of volumes follows from the size of the input. An
    // eighth volume of 40 KiB means more than 280 KiB in all, while the same data fits into three
    // volumes of 100 KiB.
    EXPECT_TRUE(fs::exists(folder / (archive + ".008")));
    Output({"create", archive, "in", "--level", "0", "--volume-size", "100K", "--force"});
    // The first set had a fourth volume and the new one has not. If the old one stayed, it would
    // look like a part of the new set.
    EXPECT_FALSE(fs::exists(folder / (archive + ".004")));
    EXPECT_TRUE(SameTree(Extracted({archive + ".001"}), tree));
    // A set of volumes can be read but not updated, whatever the change.
    Complaint({"update", archive + ".001", "--delete", "in"});

    // The first volume is still there and opens, but the set must not pass the test with a gap in
    // it.
    fs::remove(folder / (archive + ".002"));
    EXPECT_EQ(RunProgram(With({}, {"test", archive + ".001"}), {folder.Get()}).exitCode, 1);
}

TEST_P(HostArchive, ANameWithABackslashGoesInAsOneNameAndComesBackAsOneFile)
{
    WriteFile(folder / "odd/back\\slash", "data");
    // The renaming is only a warning: it goes to the error output, and the exit code stays 0. That
    // is why this looks at the whole result of the run.
    const RunResult created = RunProgram(With({}, {"create", archive, "odd"}), {folder.Get()});
    EXPECT_EQ(created.exitCode, 0);
    EXPECT_THAT(created.err, HasSubstr("odd/back\\slash: Its name holds a backslash"));
    // The backslash becomes an underscore. Taken as a separator, it would have made a folder
    // "back" with a file "slash" in it.
    EXPECT_EQ(Output({"list", archive}), "0\todd/\n4\todd/back_slash\n");
    EXPECT_TRUE(SameTree(Extracted({archive}), {{"odd/", {}}, {"odd/back_slash", ToBytes("data")}}));
}

TEST_P(HostArchive, AFailedWriteLeavesTheOldFileAndNoOther)
{
    WriteInputs();
    Output({"create", archive, "in/größe.txt"});
    // The whole folder is recorded and not just the archive, so a temporary file that a failed run
    // leaves behind shows up as well.
    const Tree before = ReadTree(folder.Get());

    EXPECT_THAT(Complaint({"create", archive, "in"}), HasSubstr("--force"));
    for (const Command& arguments :
         {Command{"create", archive, "in", "--force"}, {"update", archive, "--add", "in"}}) {
        // The limit binds only the program that prlimit starts, not the test. The first archive
        // holds a small file and stays below 20000 bytes, but the whole of "in" does not fit, so
        // both commands fail while they write. 0x80070070 is the code of a full disk.
        const RunResult full = RunProgram(With({"prlimit", "--fsize=20000"}, arguments), {folder.Get()});
        EXPECT_EQ(full.exitCode, 1);
        EXPECT_THAT(full.err, HasSubstr("A file-size limit ('ulimit -f') may be the cause. (0x80070070)"));
    }
    EXPECT_TRUE(SameTree(ReadTree(folder.Get()), before));
}

TEST_P(HostArchive, ShowsProgressUntilCtrlCAndThenLeavesNothing)
{
    // The file is sparse: it claims 500 GiB but takes up next to no space, and reading it lasts
    // far longer than the test needs to interrupt the run.
    fs::resize_file(WriteFile(folder / "endless", ""), 500 * GiB);

    // The strings come in pairs, what to wait for and what to type then. The byte 3 is Ctrl+C,
    // which goes out only after a percentage has been shown, so the archive is being written by
    // then.
    const RunResult result = OnTerminal({"% ", "\x03"}, {"create", archive, "endless", "--level", "1"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.out, HasSubstr("(0x80004004)"));
    // The one entry left is the input itself: neither an archive nor a temporary file remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Get()), {}), 1);
}

TEST_F(Host, AsksForAPasswordWithoutEcho)
{
    const Tree tree = WriteInputs();
    const Command create{"create", "a.7z", "in", "--password", "--solid", "--encrypt-headers"};

    // The two entries differ, so nothing may be created. The next run uses the same command
    // without --force and would be refused if this one had left an a.7z behind.
    EXPECT_EQ(OnTerminal({"password: ", "secret\n", "again: ", "sekret\n"}, create).exitCode, 1);
    const RunResult created = OnTerminal({"password: ", "secret\n", "again: ", "secret\n"}, create);
    EXPECT_EQ(created.exitCode, 0);
    // The output holds all that the terminal showed, so an echo of the typed password would be
    // found in it.
    EXPECT_THAT(created.out, Not(HasSubstr("secret")));
    EXPECT_THAT(OnTerminal({"Password: ", "secret\n"}, {"list", "a.7z"}).out, HasSubstr("in/sub/large.bin"));

    // Another program opens the archive with the password as typed, which shows that no line end
    // or other byte slipped into it.
    Other({"7z", "x", "-psecret", "-oout", "a.7z"});
    EXPECT_TRUE(SameTree(ReadTree(folder / "out"), tree));
}

TEST_F(Host, SaysThatAZipPasswordMustBeAscii)
{
    WriteInputs();
    WriteFile(folder / "password", "grüße");
    const Bytes password = ReadFile(folder / "password");
    // zip takes the password as raw bytes. The archive is thus encrypted with the very bytes that
    // the password file holds, and the update below is refused for the kind of password, not for a
    // wrong one.
    Other({"zip", "-qr", "-P", std::string(TextOf(password)), "theirs.zip", "in"});
    const Bytes theirs = ReadFile(folder / "theirs.zip");

    EXPECT_THAT(Complaint({"create", "a.zip", "in", "--password-file", "password"}),
                HasSubstr("a.zip: A ZIP password must be ASCII"));
    EXPECT_FALSE(fs::exists(folder / "a.zip"));
    EXPECT_THAT(Complaint({"update", "theirs.zip", "--add", "in/größe.txt", "--password-file", "password"}),
                HasSubstr("theirs.zip: A ZIP password must be ASCII"));
    EXPECT_TRUE(SameBytes(ReadFile(folder / "theirs.zip"), theirs));
    // The rule is one of ZIP only: the same password file serves for a 7z archive.
    Output({"create", "a.7z", "in", "--password-file", "password"});
}

TEST_F(Host, TwoUpdatesAtOnceLoseNothingThatEitherReports)
{
    // The update has 64 MiB of stored data to deal with, so the two processes are likely to
    // overlap. Three rounds give them more chances to meet.
    WriteFile(folder / "big", RandomBytes(64 * MiB));
    WriteTree(folder.Get(), {{"a", ToBytes("a")}, {"b", ToBytes("b")}});
    const std::string program = (BuildFolder() / "bin/tarvolo").string();
    // Each prints its name if it succeeds, and its complaint if not.
    const std::string script =
        R"(for item in a b; do ("$0" update x.zip --add $item 2>&1 && echo done $item) & done; wait)";
    for (int round = 0; round < 3; ++round) {
        fs::remove(folder / "x.zip");
        Other({"zip", "-q", "-0", "x.zip", "big"});
        const std::string said = Other({"sh", "-c", script, program});
        const std::string listed = Other({"unzip", "-l", "x.zip"});
        for (const std::string item : {"a", "b"}) {
            // Success that is reported must be real: if "done a" was printed, the final listing
            // has to hold "a". The space before the name and the line end behind it keep so short
            // a name from matching inside another.
            if (said.find("done " + item) != said.npos) {
                EXPECT_THAT(listed, HasSubstr(" " + item + "\n")) << said;
            }
        }
        // Either both took their turn, or one was told that the file is in use. To fail is
        // allowed, but not without saying so.
        EXPECT_THAT(said, testing::AnyOf(testing::AllOf(HasSubstr("done a"), HasSubstr("done b")),
                                         HasSubstr("The file is in use by another program.")));
    }
}

TEST_F(Host, NeitherAnUpdateNorACreateReplacesAnArchiveThatAnotherReads)
{
    WriteInputs();
    Other({"zip", "-qr", "x.zip", "in"});
    const Bytes archive = ReadFile(folder / "x.zip");
    // flock(1) takes the lock that a reader of the engine takes.
    const std::string script = R"(flock -s x.zip sleep 3 & reader=$!; sleep 0.5
        "$0" update x.zip --add in/sub 2>&1; echo "update $?"
        "$0" create --force x.zip in 2>&1; echo "create $?"
        kill $reader)";
    const std::string said = Other({"sh", "-c", script, (BuildFolder() / "bin/tarvolo").string()});
    EXPECT_THAT(said, HasSubstr("x.zip: The file is in use by another program. (0x80070020)\nupdate 1\n"));
    EXPECT_THAT(said,
                HasSubstr("x.zip: Another program reads or changes it, so it stays. (0x80070020)\ncreate 1"));
    EXPECT_TRUE(SameBytes(ReadFile(folder / "x.zip"), archive));
}

TEST_F(Host, ADamagedCommentDoesNotLockTheItemsAway)
{
    const Tree tree{{"item", ToBytes("contents")}};
    // The comment is read once while it is intact, so that the success below cannot come from an
    // archive that never had one.
    const Path archive = MakeQpa(folder / "a.qpa", tree, {.comment = u"Hello"});
    EXPECT_THAT(Output({"info", archive}), HasSubstr("comment: Hello\n"));

    // The comment is found as UTF-16, as it lies in the archive, and its first byte turns from "H"
    // into "J". The length stays the same, so whatever lies behind it keeps its place.
    PatchFile(archive, TextOf(ReadFile(archive)).find(TextOf(BytesOf(StringView(u"Hello")))), ToBytes("J"));
    Output({"extract", archive, "out"});
    EXPECT_TRUE(SameTree(ReadTree(folder / "out"), tree));
}

TEST_F(Host, DeletesFromASolidEncryptedArchiveWhoseHeadersStayEncrypted)
{
    Tree tree = WriteInputs();
    WriteFile(folder / "password", "secret");
    // -ms=on packs the files into one solid stream and -mhe encrypts the headers too. To drop one
    // item, the update must therefore decrypt and rewrite what shared the stream with it.
    Other({"7z", "a", "-mx=1", "-ms=on", "-mhe", "-psecret", "a.7z", "in"});
    Output({"update", "a.7z", "--delete", "in/größe.txt", "--password-file", "password"});
    tree.erase("in/größe.txt");

    // With plain headers, 7z would list the names whatever the password. That the wrong one fails
    // shows that the update has encrypted them again.
    EXPECT_NE(RunProgram({"7z", "l", "-pwrong", "a.7z"}, {folder.Get()}).exitCode, 0);
    Other({"7z", "x", "-psecret", "-oout", "a.7z"});
    EXPECT_TRUE(SameTree(ReadTree(folder / "out"), tree));
}

TEST_F(Host, SavesWhatIsLeftOfACutOffArchiveButNeverTakesItForWhole)
{
    const Tree tree = WriteInputs();
    Other({"zip", "-q", "a.zip", "in/größe.txt", "in/sub/large.bin"});
    Other({"tar", "cf", "a.tar", "in/größe.txt", "in/sub/large.bin"});

    for (const std::string archive : {"a.zip", "a.tar"}) {
        // The small file comes first and lies whole in the front half, while the large one is cut.
        // The ZIP file also loses its central directory, which stands at the end, so its items
        // have to be found by their local headers.
        fs::resize_file(folder / archive, fs::file_size(folder / archive) / 2);
        const std::string out = archive + ".out";
        for (const Command& arguments :
             {Command{"list", archive}, {"info", archive}, {"test", archive}, {"extract", archive, out}}) {
            // Each command does what it can but still exits with 1 and 0x80070026, the code for an
            // unexpected end of file. A script thus cannot mistake the rest for the whole.
            const RunResult result = RunProgram(With({}, arguments), {folder.Get()});
            EXPECT_EQ(result.exitCode, 1) << arguments[0];
            EXPECT_THAT(result.err, HasSubstr("(0x80070026)")) << arguments[0];
        }
        // The folder "sub" is made, but the cut item leaves no partial file in it.
        EXPECT_TRUE(
            SameTree(ReadTree(folder / out / "in"), {{"größe.txt", tree.at("in/größe.txt")}, {"sub/", {}}}));
    }
    // What needs a whole archive is refused outright. An update would otherwise write the loss
    // into a new archive that looks complete.
    EXPECT_THAT(Complaint({"update", "a.zip", "--delete", "in/sub"}), HasSubstr("(0x80070026)"));
    EXPECT_THAT(Complaint({"read", "a.zip", "--item", "in/größe.txt"}), HasSubstr("(0x80070026)"));
}

TEST_F(Host, ExtractReplacesAFileOnlyWithForceAndNamesEachThatItLeftAlone)
{
    const Tree tree = WriteInputs();
    Output({"create", "a.7z", "in"});
    EXPECT_THAT(Complaint({"read", "a.7z", "--item", "in/größe.txt"}),
                HasSubstr("such as 7z: 'extract' takes out its items."));
    Output({"extract", "a.7z", "out"});
    // Two kinds of obstacle: a file with other contents, and an empty folder in the place of a
    // file.
    WriteFile(folder / "out/in/größe.txt", "changed");
    fs::remove(folder / "out/in/sub/nothing");
    fs::create_directory(folder / "out/in/sub/nothing");

    const RunResult kept = RunProgram(With({}, {"extract", "a.7z", "out"}), {folder.Get()});
    EXPECT_EQ(kept.exitCode, 1);
    // One line for each file that was in the way. Folders that exist already are no conflict and
    // get none.
    EXPECT_EQ(std::ranges::count(kept.err, '\n'), 3) << kept.err;
    EXPECT_THAT(kept.err, testing::AllOf(HasSubstr("out/in/größe.txt: The file already exists"),
                                         HasSubstr("out/in/sub/large.bin: The file already exists"),
                                         HasSubstr("out/in/sub/nothing: A folder stands where")));
    EXPECT_EQ(TextOf(ReadFile(folder / "out/in/größe.txt")), "changed");

    // --force replaces files, never a folder, not even an empty one.
    EXPECT_THAT(Complaint({"extract", "a.7z", "out", "--force"}), HasSubstr("out/in/sub/nothing: A folder"));
    fs::remove_all(folder / "out/in/sub");
    // Now the other way round: a file stands where the archive has a folder. The folder and both
    // items in it are reported, so three lines again, and the file stays in spite of --force.
    WriteFile(folder / "out/in/sub", "file");
    const RunResult blocked = RunProgram(With({}, {"extract", "a.7z", "out", "--force"}), {folder.Get()});
    EXPECT_EQ(blocked.exitCode, 1);
    EXPECT_EQ(std::ranges::count(blocked.err, '\n'), 3) << blocked.err;
    EXPECT_THAT(blocked.err, testing::AllOf(HasSubstr("out/in/sub: A file stands where a folder"),
                                            HasSubstr("out/in/sub/large.bin: A file stands where a folder"),
                                            HasSubstr("out/in/sub/nothing: A file stands where a folder")));
    EXPECT_EQ(TextOf(ReadFile(folder / "out/in/sub")), "file");
    fs::remove(folder / "out/in/sub");
    // With the obstacle gone, the same command puts everything right, including the file that was
    // changed above.
    Output({"extract", "a.7z", "out", "--force"});
    EXPECT_TRUE(SameTree(ReadTree(folder / "out"), tree));
}

TEST_F(Host, AFullDiskFailsOnlyTheItemsThatDoNotFitAndNamesEach)
{
    // Random data does not compress and is no smaller in either archive. With the limit of 100000
    // bytes below, items 1 and 3 cannot be written, but the small one between them can.
    const Tree tree{{"in/", {}},
                    {"in/1", RandomBytes(300'000)},
                    {"in/2", ToBytes("small")},
                    {"in/3", RandomBytes(300'000, 2)}};
    WriteTree(folder.Get(), tree);
    Other({"7z", "a", "a.7z", "in"});
    Other({"tar", "cf", "a.tar", "in"});

    for (const std::string archive : {"a.7z", "a.tar"}) {
        SCOPED_TRACE(archive);
        // The system refuses to let a file grow beyond the limit as it does on a full disk.
        const RunResult full =
            RunProgram(With({"prlimit", "--fsize=100000"}, {"extract", archive, "out"}), {folder.Get()});
        EXPECT_EQ(full.exitCode, 1);
        EXPECT_EQ(std::ranges::count(full.err, '\n'), 2) << full.err;
        EXPECT_THAT(full.err, testing::AllOf(HasSubstr("out/in/1: There is not enough space on the disk."),
                                             HasSubstr("out/in/3: There is not enough space on the disk.")));
        // The failed items leave no partial files, and the failure of one does not keep the others
        // from being extracted.
        EXPECT_TRUE(SameTree(ReadTree(folder / "out"), {{"in/", {}}, {"in/2", ToBytes("small")}}));
        fs::remove_all(folder / "out");
    }
}

TEST_F(Host, CreatesNothingOutOfNothing)
{
    // A link without a target. It has nothing to store, just like the device.
    fs::create_symlink("nowhere", folder / "dangling");
    for (const std::string archive : {"a.7z", "a.iso"}) {
        const RunResult result =
            RunProgram(With({}, {"create", archive, "/dev/null", "dangling"}), {folder.Get()});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_THAT(result.err,
                    testing::AllOf(HasSubstr("/dev/null: Left out: it is a device.\n"),
                                   HasSubstr("dangling: Left out: it is a link that leads nowhere.\n"),
                                   HasSubstr(archive + ": Nothing is left to put in")));
    }
    // The link is the one entry in the folder, so neither format has left an empty archive behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Get()), {}), 1);

    WriteFile(folder / "data", "data");
    Output({"create", "a.7z", "data"});
    const Bytes archive = ReadFile(folder / "a.7z");
    EXPECT_THAT(RunProgram(With({}, {"update", "a.7z", "--add", "dangling"}), {folder.Get()}).err,
                HasSubstr("a.7z: Nothing is left to add"));
    // An update with nothing to add must not even rewrite the archive, so the bytes are compared
    // and not just the items.
    EXPECT_TRUE(SameBytes(ReadFile(folder / "a.7z"), archive));
}

TEST_F(Host, NamesTheVolumeThatIsMissingAndNotTheOneThatItOpened)
{
    // Random bytes keep their size, so the sets are long enough to lose a middle volume: 300000
    // bytes at 50 KiB make six volumes, and at 64 KiB five.
    const Tree tree{{"random", RandomBytes(300'000)}};
    WriteTree(folder.Get(), tree);
    Other({"7z", "a", "-v50k", "a.7z", "random"});
    Other({"7z", "a", "-v50k", "-tzip", "b.zip", "random"});
    Other({"zip", "-q", "-s", "64k", "c.zip", "random"});
    WriteRar(folder / "d.rar", RarItemsOf(tree), {.volumeSize = 50 * KiB});
    WriteRar5(folder / "e.rar", Rar5ItemsOf(tree), {.volumeSize = 50 * KiB});

    // The file that is opened, and the volume that is then removed. A split set of zip ends with
    // c.zip and begins with c.z01, so there the last file is the one to open.
    const std::pair<std::string, std::string> sets[] = {{"a.7z.001", "a.7z.003"},
                                                        {"b.zip.001", "b.zip.003"},
                                                        {"c.zip", "c.z02"},
                                                        {"d.part1.rar", "d.part3.rar"},
                                                        {"e.part1.rar", "e.part3.rar"}};
    for (const auto& [first, missing] : sets) {
        fs::remove(folder / missing);
        for (const std::string command : {"list", "test"}) {
            const RunResult result = RunProgram(With({}, {command, first}), {folder.Get()});
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_THAT(result.err,
                        HasSubstr("tarvolo: " + missing + ": The file was not found. (0x80070002)"))
                << command << ' ' << first;
            // The user must not be told that the file just named is missing when it is there.
            EXPECT_THAT(result.err, Not(HasSubstr(first + ": The file was not found")));
        }
    }
    // Also when the archive is mounted, and named as the archive was.
    EXPECT_THAT(Complaint({"read", "d.part1.rar", "--item", "random"}), HasSubstr("tarvolo: d.part3.rar: "));
    EXPECT_THAT(Complaint({"read", "b.zip.001", "--item", "random"}), HasSubstr("tarvolo: b.zip.003: "));
    // The missing volume is named in the way the archive was: a full path on the command line
    // gives a full path in the message.
    EXPECT_THAT(Complaint({"test", folder / "a.7z.001"}), HasSubstr((folder / "a.7z.003").string() + ": "));
}

TEST_F(Host, UpdatesA7zBehindAProgramAndKeepsTheProgram)
{
    WriteInputs();
    Other({"7z", "a", "a.7z", "in"});
    const Bytes archive = ReadFile(folder / "a.7z");
    WriteFile(folder / "more", "more");
    // One Windows program and one of this system, so that the start of the archive is found behind
    // either kind.
    const std::pair<const char*, Bytes> stubs[] = {{"windows.exe", ToBytes(Program(""))},
                                                   {"other", ReadFile("/bin/true")}};
    for (const auto& [name, stub] : stubs) {
        Bytes file = stub;
        Append(file, archive);
        WriteFile(folder / name, file);
        Output({"update", name, "--add", "more"});
        // The update rewrites only what lies behind the program, whose bytes must stay as they
        // were.
        EXPECT_TRUE(SameBytes(Slice(ReadFile(folder / name), 0, stub.size()), stub)) << name;
        // 7z reports where the archive begins, which must still be right behind the program, at
        // its old size.
        EXPECT_THAT(Other({"7z", "l", name}), HasSubstr("Offset = " + std::to_string(stub.size())));
        EXPECT_THAT(Other({"7z", "t", name}), HasSubstr("Files: "));
        EXPECT_THAT(Output({"list", name}), HasSubstr("4\tmore"));
    }
}

TEST_F(Host, AHardLinkBecomesACopyAndNeverAnEmptyFile)
{
    // tar stores the data once, under "a". The entry for "b" only refers to it and has no contents
    // of its own.
    Other({"sh", "-c", "printf data > a && ln a b && tar cf a.tar a b"});
    Output({"extract", "a.tar", "out"});
    // With "b" alone there is no "a" in the selection to copy from, so the item fails and the
    // message names its target. The "b" of the first extraction must survive this, even with
    // --force, as the next line checks.
    EXPECT_THAT(Complaint({"extract", "a.tar", "out", "b", "--force"}), HasSubstr("hard link to a"));
    EXPECT_TRUE(SameTree(ReadTree(folder / "out"), {{"a", ToBytes("data")}, {"b", ToBytes("data")}}));
}

TEST_F(Host, ReadsAnyRangeOfAMountedItem)
{
    const Tree tree = WriteInputs();
    WriteFile(folder / "password", "secret");
    Other({"zip", "-qr", "plain.zip", "in"});
    Other({"zip", "-qr", "-Psecret", "encrypted.zip", "in"});
    Other({"7z", "a", "a.wim", "in"});
    Output({"create", "a.qpa", "in", "--password-file", "password", "--volume-size", "50K"});

    for (const char* archive : {"plain.zip", "encrypted.zip", "a.wim", "a.qpa.001"}) {
        // The offset is odd on purpose: 123457 is 241 sectors of 512 bytes and 65 bytes more, and
        // one byte past a multiple of 16. The read thus starts inside a sector and inside a cipher
        // block. The password is given for the plain archives too, where it must do no harm.
        const std::string part = Output({"read", archive, "--item", "in/sub/large.bin", "--offset", "123457",
                                         "--password-file", "password"});
        EXPECT_TRUE(SameBytes(BytesOf(part), Slice(tree.at("in/sub/large.bin"), 123457, MiB))) << archive;
    }
}

TEST_F(Host, ExtractsTheGoodItemsButNothingDamagedAndNothingOutsideTheFolder)
{
    Other({"python3", "-c", R"(
import sys, zipfile
with zipfile.ZipFile("a.zip", "w") as archive:
    for name in ["../up", "a\\..\\..\\up", sys.argv[1] + "/absolute", "link/through", "damaged", "good"]:
        archive.writestr(name, "<" + name + ">")
)",
           folder.Get()});
    // The angle brackets occur only in the contents, so this finds the data and not the name in a
    // header. Python stores the items uncompressed here, and the changed byte no longer fits the
    // checksum.
    PatchFile(folder / "a.zip", TextOf(ReadFile(folder / "a.zip")).find("<damaged>"), ToBytes("!"));
    WriteTree(folder.Get(), {{"out/", {}}, {"aside/kept", ToBytes("kept")}});
    fs::create_directory_symlink("../aside", folder / "out/link");
    // A link in the place of an item is replaced, and what it leads to is kept.
    fs::create_symlink("../aside/kept", folder / "out/good");
    // The whole temporary folder is recorded, not just "out". Anything that escapes upwards or
    // through the link into "aside" would show as a difference.
    Tree expected = ReadTree(folder.Get());
    expected["out/good"] = ToBytes("<good>");

    const RunResult result = RunProgram(With({}, {"extract", "a.zip", "out", "--force"}), {folder.Get()});
    EXPECT_EQ(result.exitCode, 1);
    // Six items, of which only "good" succeeds. The other five, four with bad paths and a damaged
    // one, get a line each.
    EXPECT_EQ(std::ranges::count(result.err, '\n'), 5) << result.err;
    EXPECT_TRUE(SameTree(ReadTree(folder.Get()), expected));
    EXPECT_FALSE(fs::is_symlink(folder / "out/good"));
    EXPECT_THAT(Complaint({"test", "a.zip"}),
                testing::AllOf(HasSubstr("damaged: "), HasSubstr("(0xE00E0003)")));
}

TEST_F(Host, ExtractWritesNothingThroughAFolderThatAnotherProgramTurnsIntoALink)
{
    // The large item gives the time in which the folder made for the first is swapped; with --force, it
    // replaces a file.
    Other({"python3", "-c", R"(
import zipfile
with zipfile.ZipFile("a.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
    archive.writestr("a/b/x", "x")
    archive.writestr("a/b/large", bytes(200 << 20))
    for name in ["a/b/y", "a/c/z"]:
        archive.writestr(name, name)
)",
           folder.Get()});
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "");
        fs::remove_all(folder / "out");
        fs::remove_all(folder / "aside");
        WriteTree(folder.Get(), {{"aside/b/large", ToBytes("kept")}});
        if (force)
            WriteTree(folder.Get(), {{"out/a/b/large", ToBytes("old")}});
        const Tree aside = ReadTree(folder / "aside");

        Command extract{"extract", "a.zip", "out"};
        if (force)
            extract.push_back("--force");
        Process host(With({}, extract), {folder.Get()});
        // The first small item tells that the folder a/b has been made and opened, and the large
        // one comes next.
        while (!fs::exists(folder / "out/a/b/x"))
            std::this_thread::yield();
        // While the host is stopped, the rename and the new link are one step to it. It cannot run
        // between them and find no "a" at all.
        host.Signal(SIGSTOP);
        // Without --force, a finished large item would mean that the swap came too late to test
        // anything. With it, the old file is there from the start and says nothing.
        ASSERT_FALSE(fs::exists(folder / "out/a/b/large") && !force) << "the host was too quick to be caught";
        fs::rename(folder / "out/a", folder / "out/moved");
        fs::create_directory_symlink("../aside", folder / "out/a");
        host.Signal(SIGCONT);
        const RunResult result = host.Wait();

        EXPECT_EQ(result.exitCode, 1);
        // What goes into the folder that was open when it moved follows it there.
        EXPECT_EQ(result.err,
                  "tarvolo: a/c/z: The item's path leads out of the folder or through a link; it is "
                  "skipped. (0xE00E0001)\n");
        // The link leads to a folder that has a b/large of its own, so a path that was looked up
        // again would have overwritten it.
        EXPECT_TRUE(SameTree(ReadTree(folder / "aside"), aside));
        EXPECT_EQ(TextOf(ReadFile(folder / "out/moved/b/y")), "a/b/y");
        EXPECT_EQ(fs::file_size(folder / "out/moved/b/large"), 200u << 20);
    }
}

TEST_F(Host, ExtractKeepsAFileReadOnlyWhereAUnixArchiverStoredItSo)
{
    WriteTree(folder.Get(), {{"in/ro", ToBytes("ro")}, {"in/rw", ToBytes("rw")}});
    fs::permissions(folder / "in/ro", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::vector<std::pair<std::string, Command>> makers{
        {"a.zip", {"zip", "-qr", "a.zip", "in"}},
        {"a.tar", {"tar", "-cf", "a.tar", "in"}},
        {"a.cpio", {"bsdtar", "--format=cpio", "-cf", "a.cpio", "in"}},
    };
    for (const auto& [archive, maker] : makers) {
        Other(maker);
        fs::remove_all(folder / "out");
        Output({"extract", archive, "out"});
        // Only the owner's write permission is compared.
        const auto writable = [&](const char* name) {
            return (fs::status(folder / "out/in" / name).permissions() & fs::perms::owner_write) !=
                   fs::perms::none;
        };
        EXPECT_FALSE(writable("ro")) << archive;
        // The writable file guards against the opposite mistake, that of making everything
        // read-only.
        EXPECT_TRUE(writable("rw")) << archive;
    }
}

TEST_F(Host, AMountThatNeedsTheTemporaryFolderSaysWhenItIsMissing)
{
    // A solid RAR 5 archive that is decoded into the temporary folder when it is mounted, and a ZIP file
    // whose item is too large to do without it.
    const std::vector<Path> solid = WriteRar5(
        folder / "solid.rar",
        Rar5ItemsOf({{"a", CompressibleBytes(4 * MiB)}, {"b", CompressibleBytes(4 * MiB, 2)}}, true),
        {.solid = true});
    const Path zip = MakeArchive("ZipBzip2", folder.Get(), {{"b", CompressibleBytes(11 * MiB)}});
    // And others that are decoded into it when they are read.
    const Path solidRar4 =
        WriteRar(folder / "solid4.rar",
                 RarItemsOf({{"a", CompressibleBytes(4 * MiB)}, {"b", CompressibleBytes(4 * MiB, 2)}},
                            RarMethod::Lz),
                 {.solid = true})
            .front();
    const Path wim = MakeArchive("Wim", folder.Get(), {{"b", CompressibleBytes(7 * MiB)}});
    // TMPDIR names no folder, a file, or a folder in which the engine's own folder is open to others, as
    // when another user made it first.
    WriteFile(folder / "file", "");
    const Path shared = folder / "shared";
    fs::create_directories(shared / ("tarvolo-" + std::to_string(geteuid())));
    // Set in a step of its own, because the permissions of a new folder are cut down by the umask.
    fs::permissions(shared / ("tarvolo-" + std::to_string(geteuid())), fs::perms::all);
    const std::pair<Path, std::string> temporaryFolders[] = {
        {folder / "missing",
         "The temporary folder is missing; TMPDIR can name one that is there. (0x80070003)"},
        {folder / "file", "The temporary folder is missing; TMPDIR can name one that is there. (0x80070003)"},
        {shared,
         "The temporary folder may not be written or is another user's; TMPDIR can name one of yours. "
         "(0x80070005)"},
    };
    for (const auto& [temporary, says] : temporaryFolders) {
        // Each of the four archives is tried with each of the three folders, twelve runs in all.
        // They need the temporary folder at different moments, but the user must get the same
        // message.
        for (const Path& archive : {solid.front(), zip, solidRar4, wim}) {
            const RunResult result =
                RunProgram(With({"env", "TMPDIR=" + temporary.string()}, {"read", archive, "--item", "b"}),
                           {folder.Get()});
            EXPECT_EQ(result.exitCode, 1) << archive << " " << temporary;
            // Nothing may be printed before the failure, or a pipe would take the first part of
            // the item for its contents.
            EXPECT_EQ(result.out, "") << archive << " " << temporary;
            EXPECT_THAT(result.err, testing::HasSubstr(archive.filename().string() + ": " + says))
                << archive << " " << temporary;
        }
    }
}

/// The modification time of each folder below `root`, in seconds, by its path there.
std::map<std::string, int64_t> FolderTimes(const Path& root)
{
    std::map<std::string, int64_t> times;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_directory()) {
            // The clock of file times need not count from 1970, so the time is converted to the
            // system's clock first. Whole seconds are enough, and fractions would differ between
            // archivers.
            const auto since = entry.last_write_time().time_since_epoch();
            times[entry.path().lexically_relative(root).string()] =
                std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::file_clock::to_sys(std::chrono::file_clock::time_point(since))
                        .time_since_epoch())
                    .count();
        }
    }
    return times;
}

// Writing into a folder changes its modification time, so a stored time lasts only if it is set
// after the last item in the folder. The result is compared with that of another extractor, for
// formats that store folder times and for archives that merely imply their folders.
TEST_F(Host, AFolderGetsItsStoredTimeOnceItsContentsAreWritten)
{
    WriteTree(folder.Get(), {{"in/t/d/e/g", ToBytes("g\n")},
                             {"in/t/d/f", ToBytes("f\n")},
                             {"in/t/late/h", ToBytes("h\n")},
                             {"in/t/early/", {}}});
    // Each folder of its own time, with even seconds for the times of ZIP, also after 2038 and before 1980.
    Other({"touch", "-d", "2019-01-02 03:04:06 UTC", "in/t/d/e/g", "in/t/d/f", "in/t/late/h"});
    Other({"touch", "-d", "2040-03-04 05:06:08 UTC", "in/t/late"});
    Other({"touch", "-d", "1975-05-06 07:08:10 UTC", "in/t/early"});
    Other({"touch", "-d", "2020-06-15 12:34:56 UTC", "in/t/d/e"});
    Other({"touch", "-d", "2018-03-04 05:06:08 UTC", "in/t/d"});
    Other({"touch", "-d", "2017-01-01 00:00:00 UTC", "in/t"});
    const Tree stored{{"t/", {}}, {"t/d/", {}}, {"t/d/f", ToBytes("f\n")}};
    WriteRar(folder / "t.rar", RarItemsOf(stored));
    WriteRar5(folder / "t5.rar", Rar5ItemsOf(stored));

    struct Case {
        const char* archive;
        Command make; ///< Run in the folder "in"; none when it is written above.
        Command peer; ///< Extracts into the folder "peer".
    };
    // "ARCHIVE" stands for the name of the archive and is replaced in a copy of the command for
    // each case.
    const Command bsdtar = {"bsdtar", "-xf", "ARCHIVE", "-C", "peer"};
    const Case cases[] = {
        {"t.zip", {"zip", "-qr", "../t.zip", "t"}, {"unzip", "-q", "ARCHIVE", "-d", "peer"}},
        {"t7.zip", {"zip", "-qr", "../t7.zip", "t"}, {"7z", "x", "-bd", "-opeer", "ARCHIVE"}},
        // Without entries of their own, the folders are only implied.
        {"implied.zip", {"zip", "-qrD", "../implied.zip", "t"}, {"unzip", "-q", "ARCHIVE", "-d", "peer"}},
        {"t.7z", {"7z", "a", "-bd", "../t.7z", "t"}, {"7z", "x", "-bd", "-opeer", "ARCHIVE"}},
        {"t.tar", {"tar", "-cf", "../t.tar", "t"}, bsdtar},
        {"implied.tar", {"tar", "-cf", "../implied.tar", "t/d/f", "t/d/e/g"}, bsdtar},
        {"t.iso", {"genisoimage", "-quiet", "-R", "-J", "-o", "../t.iso", "t"}, bsdtar},
        {"joliet.iso", {"genisoimage", "-quiet", "-J", "-o", "../joliet.iso", "t"}, bsdtar},
        {"x.iso", {"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", "../x.iso", "t"}, bsdtar},
        {"t.rar", {}, bsdtar},
        {"t5.rar", {}, bsdtar},
    };
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // Taken before the first archive is extracted, so that a folder which either program makes
    // without a stored time falls between this and the end of its case.
    const auto started = now();
    for (const auto& [archive, make, peer] : cases) {
        SCOPED_TRACE(archive);
        if (!make.empty())
            MustRun(make, {folder / "in"});
        fs::remove_all(folder / "peer");
        fs::create_directory(folder / "peer");
        Command peerCommand = peer;
        std::ranges::replace(peerCommand, std::string("ARCHIVE"), std::string(archive));
        Other(peerCommand);
        fs::remove_all(folder / "out");
        Output({"extract", archive, "out"});

        const auto expected = FolderTimes(folder / "peer");
        const auto extracted = FolderTimes(folder / "out");
        const auto finished = now();
        // Without this, a peer that extracted no folders would let the loop below pass without a
        // single check.
        ASSERT_FALSE(expected.empty());
        for (const auto& [path, time] : expected) {
            ASSERT_TRUE(extracted.contains(path)) << path;
            // A folder that the archive only implies is made now, by either.
            if (time >= started && time <= finished)
                EXPECT_GE(extracted.at(path), started) << path;
            else
                EXPECT_EQ(extracted.at(path), time) << path;
        }
    }
}

} // namespace
} // namespace NTest
