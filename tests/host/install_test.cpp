/*
 * Checks the installed engine and the README against what the built programs really do. One test
 * installs the build into a prefix in the test's folder, builds the example host and plug-in
 * against it and runs them with the installed program. Another cuts the command lines out of the
 * README, points them at the built program and a local server, and looks up a check for each by
 * the file it names. The last compares the README's text with the example's source.
 */
#include "host.h"
#include "support/archives.h"
#include "support/discs.h"
#include "support/disk_images.h"
#include "support/servers.h"

#include <functional>
#include <sstream>

namespace NTest {
namespace {

using testing::HasSubstr;

/// The lines of the README that run a command of the host, without their comments.
std::vector<std::string> ReadmeExamples()
{
    std::vector<std::string> examples;
    std::istringstream readme{std::string(TextOf(ReadFile(SourceFolder() / "README.md")))};
    for (std::string line; std::getline(readme, line);) {
        constexpr std::string_view kRun = "./run ";
        // A letter must follow the prefix, so "./run --help" is passed over. "./run list a.7z  #
        // shows it" gives "./run list a.7z"; without a comment, find returns npos and substr keeps
        // the whole line.
        if (line.starts_with(kRun) && std::isalpha(static_cast<unsigned char>(line[kRun.size()])))
            examples.push_back(line.substr(0, line.find("  #")));
    }
    return examples;
}

// Changes only the first occurrence and leaves the text alone when there is none, so the same
// calls suit examples with and without a URL.
void Replace(std::string& text, std::string_view what, std::string_view with)
{
    if (const size_t place = text.find(what); place != text.npos)
        text.replace(place, what.size(), with);
}

TEST_F(Host, TheInstalledEngineWorksAndTheExamplesBuildAgainstIt)
{
    const Path prefix = folder / "prefix";
    const Path host = prefix / "bin/tarvolo";
    Other({"cmake", "--install", BuildFolder(), "--prefix", prefix});
    // A library that is built with a sanitizer loads only into a program that is.
    Other({"cmake", "-S", SourceFolder() / "docs/examples", "-B", "examples", "-GNinja",
           "-DCMAKE_PREFIX_PATH=" + prefix.string(),
           "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror " SANITIZER_OPTIONS});
    Other({"ninja", "-C", "examples"});

    Other({host, "create", "disk.dvt", "--size", "64M"});
    // 0x55 0xAA is the signature that closes a boot sector; what the example prints before it is
    // left open.
    EXPECT_THAT(Other({folder / "examples/host", prefix / "lib/libdvmodule.so", "disk.dvt"}),
                testing::EndsWith("\x55\xAA"));

    WriteFile(prefix / "lib/PlugFormat/hello.so", ReadFile(folder / "examples/plugin.so"));
    EXPECT_EQ(Other({host, "read", "hello:", "--item", "hello.txt"}), "Hello from a plug-in.\n");

    Other({host, "create", "a.7z", "disk.dvt"});
    // The archive has to be made first, while the library that writes it is still in the prefix.
    std::filesystem::remove(prefix / "lib/7z.so");
    const RunResult withoutLibrary = RunProgram({host, "list", "a.7z"}, {folder.Get()});
    EXPECT_EQ(withoutLibrary.exitCode, 1);
    EXPECT_THAT(withoutLibrary.err, testing::HasSubstr("library"));
}

TEST_F(Host, RunsTheExamplesOfTheReadmeAsTheyStand)
{
    MakeDiskImage(folder.Get(), kSparseVmdk);
    MakeDiskImage(folder.Get(), kDynamicVhd);
    WriteFile(folder / "disc.iso", SomeIso());
    const Bytes take = RandomBytes(10 * MiB);
    WriteSparseZip(folder / "big.zip", "video/take1.mkv", 3 * GiB, take);
    WriteInputs();
    // The README's backup example and its check below both go by the name "Documents".
    std::filesystem::rename(folder / "in", folder / "Documents");
    WriteFile(folder / "password", "secret\n");
    const FileServer server(ServerKind::Nginx, folder.Get());

    // What each example shows or makes, by its subject.
    using Check = std::function<void(const std::string& shown)>;
    // Keyed by the third word of an example: "./run read big.zip" is checked under "big.zip".
    const std::map<std::string, Check> checks{
        {"disk.vmdk", [](const std::string& shown) { EXPECT_THAT(shown, HasSubstr("\npartition 1: NTFS")); }},
        {"disk.vhd",
         [&](const std::string&) {
             EXPECT_TRUE(SameBytes(ReadFile(folder / "start.bin"), Slice(SampleDisk(), kVolumeStart, MiB)));
         }},
        {"http://example.org/disc.iso",
         [](const std::string& shown) {
             // An ISO 9660 image keeps its first volume descriptor here, in sector 16 of 2 KiB.
             EXPECT_TRUE(SameBytes(BytesOf(shown), Slice(SomeIso(), 32 * KiB, 2 * KiB)));
         }},
        {"big.zip", [&](const std::string& shown) { EXPECT_TRUE(SameBytes(BytesOf(shown), take)); }},
        {"backup.qpa",
         [&](const std::string&) {
             Output({"extract", "backup.qpa", "out", "--password-file", "password"});
             EXPECT_TRUE(SameTree(ReadTree(folder / "out/Documents"), ReadTree(folder / "Documents")));
         }},
        {"safe.dvt",
         [&](const std::string&) {
             // An NTFS boot sector holds its name from byte 3 on.
             EXPECT_EQ(Output({"read", "safe.dvt", "--offset", "3", "--length", "4", "--password-file",
                               "password"}),
                       "NTFS");
         }},
    };

    const std::vector<std::string> examples = ReadmeExamples();
    // The loop alone would not notice an example that left the README, as its check would just not
    // run.
    EXPECT_EQ(examples.size(), checks.size());
    for (const std::string& example : examples) {
        SCOPED_TRACE(example);
        std::istringstream words(example);
        std::string subject;
        // Each read overwrites the last, which leaves the third word.
        words >> subject >> subject >> subject;
        // Ends the test here, since checks.at() below would throw for an unknown subject.
        ASSERT_TRUE(checks.contains(subject)) << "each example needs its fixture here";

        std::string line = example;
        Replace(line, "./run", "'" + (BuildFolder() / "bin/tarvolo").string() + "'");
        Replace(line, "http://example.org/", server.Url(""));
        Command command{"/bin/sh", "-c", line};
        if (line.find("--password") != line.npos) {
            // The arguments before "--" pair each prompt with its answer. The answer matches the
            // file "password", with which the checks open what the example made.
            command.insert(command.begin(), {"python3", SourceFolder() / "tests/host/terminal.py",
                                             "password: ", "secret\n", "again: ", "secret\n", "--"});
        }
        const RunResult result = RunProgram(command, {folder.Get()});
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        checks.at(subject)(result.out);
    }
}

TEST(Readme, ShowsTheExampleHostAsItIsBuilt)
{
    // The whole source must stand in the README byte for byte, so an edit to either needs the same
    // edit in the other.
    EXPECT_THAT(std::string(TextOf(ReadFile(SourceFolder() / "README.md"))),
                testing::HasSubstr(std::string(TextOf(ReadFile(SourceFolder() / "docs/examples/host.cpp")))));
}

} // namespace
} // namespace NTest
