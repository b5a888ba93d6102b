// Makes RAR archives in the format of version 5, since Debian has no program that does.
#pragma once

#include "support/files.h"
#include "support/rar5_packer.h"

#include <optional>

namespace NTest {

struct Rar5Item {
    std::string name; ///< Parts joined by '/'; one that ends in '/' is a folder.
    Bytes data;
    bool compressed = false;
    /// Of an item that starts a stream of its own; a solid stream takes that of the settings.
    Rar5Filter filter = Rar5Filter::None;
    /// Of a link: how the header redirects it (1 to 5), and the target as it stores it. A link has no data.
    std::optional<std::pair<uint64_t, std::string>> link;
    /// The size that the header gives, when not that of `data`.
    std::optional<uint64_t> statedSize;
    bool sizeUnknown = false; ///< The header says it does not know the size, and gives `statedSize` or 0.
};

enum class Rar5Hash { Crc32, Blake2sp };

struct Rar5Options {
    bool solid = false;
    /// The packed bytes in each volume; 0 makes a single file.
    size_t volumeSize = 0;
    std::optional<std::string> password; ///< UTF-8.
    bool encryptHeaders = false;
    Rar5Hash hash = Rar5Hash::Crc32;
    std::optional<std::string> comment; ///< UTF-8.
    Rar5PackSettings pack;
    uint8_t kdfPower = 15;
    /// A header of a kind that no version knows, flagged to be passed over, behind the main header.
    bool unknownHeader = false;
};

std::vector<Rar5Item> Rar5ItemsOf(const Tree& tree, bool compressed = false);

/// Writes "x.rar", or as volumes "x.part1.rar", "x.part2.rar" and so on. Returns the files in order.
std::vector<Path> WriteRar5(const Path& path, const std::vector<Rar5Item>& items,
                            const Rar5Options& options = {});

/// Where a header of one volume lies, with its CRC-32, and how much data follows it.
struct Rar5HeaderPlace {
    size_t offset;
    size_t size;
    uint64_t dataSize;
};

/// The headers that can be read without a key, in order, as far as their sizes hold: behind an
/// encryption header there are none.
std::vector<Rar5HeaderPlace> PlainRar5Headers(ByteView volume);

/// Gives each of those headers the CRC-32 of what it holds now, so that damage gets past that check.
void ResealRar5Headers(MutableByteView volume);

} // namespace NTest
