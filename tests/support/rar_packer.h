// Compresses items by the method of RAR 2.9 to 4. It aims at using all of the format, not at small results.
#pragma once

#include "archivelib/rar/filters.h"

#include <optional>
#include <string>

namespace NTest {

enum class RarMethod {
    Stored,
    Lz,
    Ppm,
    Mixed, ///< LZ and PPMd blocks in turn.
};

/// Its program is a stand-in with the size and the CRC-32 of the standard one: all that a decoder looks at.
struct RarFilter {
    NRar::Filter filter;
    uint32_t start = 0;
    uint32_t length = 0;
    /// Gives the program another CRC-32.
    bool isUnknown = false;
};

struct RarItem {
    std::string name; ///< As in a `Tree`.
    Bytes data;       ///< What is compressed: a decoder passes it through the filters.
    RarMethod method = RarMethod::Stored;
    /// Only what the header claims: the data is always that of version 29.
    uint8_t version = 29;
    std::vector<RarFilter> filters; ///< In the order of their starts.
    /// Made on Unix, with this mode: one of a symbolic link has its target as data.
    std::optional<uint32_t> unixMode;
};

struct PpmSettings {
    unsigned order = 6;
    unsigned memoryMiB = 16;
};

/// What the item unpacks to, according to our own filters.
Bytes ContentsOf(const RarItem& item);

/// The packed data of each item.
std::vector<Bytes> PackRarItems(std::span<const RarItem> items, bool solid, PpmSettings ppm = {});

} // namespace NTest
