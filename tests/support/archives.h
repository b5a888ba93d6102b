// Archives as other people's programs make them, and ZIP files that no program would make.
#pragma once

#include "support/engine.h"

namespace NTest {

/// The password of every encrypted fixture.
inline const String kArchivePassword = u"pä😀ss";

struct ArchiveRecipe {
    std::string_view name;
    std::string_view extension;
    /// For the shell, in the folder of the items. It writes `$out`, with the password `$password`.
    std::string_view script;
};

std::span<const ArchiveRecipe> ArchiveRecipes();

/// Makes the archive of that recipe in `folder`. Of several volumes it answers the one to open.
Path MakeArchive(std::string_view recipeName, const Path& folder, const Tree& tree);

/// Empty, small and larger files, stored and compressed ones, folders, and names beyond ASCII.
Tree SampleTree();

/// One entry of a ZIP file, whose fields need not agree with each other.
struct ZipEntry {
    static ZipEntry Stored(std::string name, ByteView data);
    static ZipEntry Deflated(std::string name, ByteView data);

    std::string name;
    uint16_t method = 0;
    Bytes packed;
    uint32_t size = 0;
    uint32_t crc = 0;
    uint32_t attributes = 0;
};

Bytes BuildZip(const std::vector<ZipEntry>& entries, std::string_view comment = {});
/// A ZIP file of one stored item of under 4 GiB: `zeros` bytes of zeros, a whole number of MiB that take no
/// room on disk, and then `tail`.
void WriteSparseZip(const Path& path, const std::string& name, uint64_t zeros, ByteView tail);

/// S_OK if the archive opens and all its items test good, else the first failure.
HRESULT TestArchive(const Path& path, std::optional<String> password = kArchivePassword);

} // namespace NTest
