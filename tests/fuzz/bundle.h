// The input of the fuzzer: a row of sections, each a line "@@KIND ARGUMENT" and the bytes up to the next one.
//
//     @@file SIZE NAME   a file of that size, zero unless said otherwise; the first one is what gets opened
//     @@at OFFSET        bytes of the file before it
//     @@password TEXT    what the host answers when it is asked
//     @@url, @@reply     a URL, or what a server says; they are only parsed, and nothing is ever contacted
//     @@rar SIZE         the packed stream of one item; "solid" behind the size continues the one before
//     @@rar5 SIZE P F    the same in RAR 5, whose decoder takes the two bytes of properties P and F
//
// So one input holds a sheet with its data files or a snapshot with its parents, and a disk image of many
// megabytes takes no more room than its tables.
#pragma once

#include "support/files.h"

namespace NFuzz {

/// A larger file would excuse a large allocation.
inline constexpr uint64_t kLargestFile = 128 * MiB;

struct Section {
    std::string kind;
    std::string argument;
    std::string bytes = {};

    /// The number that the argument begins with, else 0.
    uint64_t Number() const;
};

using Bundle = std::vector<Section>;

/// Any bytes are a bundle.
Bundle ParseBundle(std::string_view input);
std::string TextOfBundle(const Bundle& bundle);

struct Unpacked {
    NTest::Path subject; ///< Empty when there is no file.
    String password;
};

/// Empties the folder and writes the files into it. Checksums of headers are put right, since a mutation
/// would otherwise get no further than their check.
Unpacked Unpack(const Bundle& bundle, const NTest::Path& folder);

} // namespace NFuzz
