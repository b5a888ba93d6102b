// Makes RAR archives in the format of versions 2.9 to 4, since Debian has no program that does.
#pragma once

#include "support/files.h"

namespace NTest {

enum class RarMethod {
    Stored,
    Lz,
    Ppm,
    Mixed, ///< LZ and PPMd blocks in turn.
};

struct RarItem {
    std::string name; ///< As in a `Tree`.
    Bytes data;
    RarMethod method = RarMethod::Stored;
    /// Only what the header claims: the data is always that of version 29.
    uint8_t version = 29;
};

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
};

std::vector<RarItem> RarItemsOf(const Tree& tree, RarMethod method = RarMethod::Stored);

/// Writes "x.rar", or as volumes "x.part1.rar", "x.part2.rar" and so on. Returns the files in order.
std::vector<Path> WriteRar(const Path& path, const std::vector<RarItem>& items,
                           const RarOptions& options = {});

} // namespace NTest
