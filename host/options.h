// The command line, parsed.
#pragma once

#include "tarvolo/records.h"

#include <optional>
#include <vector>

namespace NHost {

class Context;

struct Options {
    void (*command)(Context&) = nullptr;

    /// What the command is about: a path, a URL or, for a RAM disk, nothing.
    String subject;
    String folder;
    std::vector<String> items;  ///< To read, extract or delete.
    std::vector<String> inputs; ///< To put into an archive or image.
    uint32_t status = 0;
    bool deep = false;

    std::optional<String> passwordFile;
    std::optional<String> newPasswordFile;
    bool askPassword = false;
    std::vector<String> parents;

    uint64_t offset = 0;
    std::optional<uint64_t> length;
    /// As people count them, from 1.
    std::optional<uint32_t> partition;
    bool raw = false;

    bool ramDisk = false;
    std::optional<uint64_t> size;
    std::optional<uint64_t> memory;
    uint32_t fileSystem = NDVModule::kFsFat32;

    bool force = false;
    std::optional<uint32_t> level;
    bool solid = false;
    bool encryptHeaders = false;
    std::optional<uint64_t> volumeSize;
    String label;
    WCHAR drive = 0;
    uint16_t speed = 0;
};

/// Empty when the user only asked for help, which has then been shown. Throws `UsageError`.
std::optional<Options> ParseCommandLine(int argc, const char* const* argv);

} // namespace NHost
