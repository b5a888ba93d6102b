#include "host.h"

namespace NTest {
namespace {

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
    EXPECT_THAT(Other({folder / "examples/host", prefix / "lib/libdvmodule.so", "disk.dvt"}),
                testing::EndsWith("\x55\xAA"));

    WriteFile(prefix / "lib/PlugFormat/hello.so", ReadFile(folder / "examples/plugin.so"));
    EXPECT_EQ(Other({host, "read", "hello:", "--item", "hello.txt"}), "Hello from a plug-in.\n");

    Other({host, "create", "a.7z", "disk.dvt"});
    std::filesystem::remove(prefix / "lib/7z.so");
    const RunResult withoutLibrary = RunProgram({host, "list", "a.7z"}, {folder.Get()});
    EXPECT_EQ(withoutLibrary.exitCode, 1);
    EXPECT_THAT(withoutLibrary.err, testing::HasSubstr("library"));
}

TEST(Readme, ShowsTheExampleHostAsItIsBuilt)
{
    EXPECT_THAT(std::string(TextOf(ReadFile(SourceFolder() / "README.md"))),
                testing::HasSubstr(std::string(TextOf(ReadFile(SourceFolder() / "docs/examples/host.cpp")))));
}

} // namespace
} // namespace NTest
