// Makes RAR archives in the format of versions 2.9 to 4, since Debian has no program that does.
#pragma once

#include "support/files.h"
#include "support/rar_packer.h"

namespace NTest {

struct RarComment {
    Bytes text;
    RarMethod method = RarMethod::Stored;
    bool isUtf16 = false;
    bool oldLayout = false; ///< In the main header, not in a sub-block.
};

struct RarOptions {
    bool solid = false;
    /// The packed bytes in each volume; 0 makes a single file.
    size_t volumeSize = 0;
    std::optional<String> password;
    bool encryptHeaders = false;
    std::optional<RarComment> comment;
    PpmSettings ppm;
};

std::vector<RarItem> RarItemsOf(const Tree& tree, RarMethod method = RarMethod::Stored);

/// Writes "x.rar", or as volumes "x.part1.rar", "x.part2.rar" and so on. Returns the files in order.
std::vector<Path> WriteRar(const Path& path, const std::vector<RarItem>& items,
                           const RarOptions& options = {});

} // namespace NTest
