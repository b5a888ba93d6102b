// QPA archives, made by the engine. A helper throws when a step fails.
#pragma once

#include "support/files.h"

namespace NTest {

struct QpaOptions {
    uint32_t level = 1; ///< Its chunks hold 32 KiB.
    std::optional<String> password;
    bool hidesDirectory = false;
    String comment;
};

/// Returns the path.
Path MakeQpa(const Path& path, const Tree& tree, const QpaOptions& options = {});

} // namespace NTest
