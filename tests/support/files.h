// Files and folders of a test. A helper that fails throws, which fails the test.
#pragma once

#include "frame/bytes.h"

#include <cstdlib>
#include <filesystem>
#include <map>

namespace NTest {

using Path = std::filesystem::path;

Path SourceFolder();
Path BuildFolder();

/// An empty folder that goes, with all in it, when this does.
class TempFolder {
public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();

    const Path& Get() const { return path_; }
    Path operator/(const Path& name) const { return path_ / name; }

private:
    Path path_;
};

/// While it lives, `TMPDIR` names that folder.
class MovedTemporaryFolder {
public:
    explicit MovedTemporaryFolder(const Path& folder) { setenv("TMPDIR", folder.c_str(), 1); }
    MovedTemporaryFolder(const MovedTemporaryFolder&) = delete;
    MovedTemporaryFolder& operator=(const MovedTemporaryFolder&) = delete;
    ~MovedTemporaryFolder() { setenv("TMPDIR", before_.c_str(), 1); }

private:
    const Path before_ = std::filesystem::temp_directory_path();
};

Bytes ReadFile(const Path& path);
/// Makes the folders that are missing, and returns the path.
Path WriteFile(const Path& path, ByteView data);
Path WriteFile(const Path& path, std::string_view text);
/// Overwrites or extends a file at an offset.
void PatchFile(const Path& path, uint64_t offset, ByteView data);

/// Contents by relative path, joined by `/`. A folder's path ends in `/`.
using Tree = std::map<std::string, Bytes>;

Tree ReadTree(const Path& folder);
/// Returns the folder.
Path WriteTree(const Path& folder, const Tree& tree);

} // namespace NTest
