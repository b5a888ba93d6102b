// Telling the kind of an archive from a few of its bytes, before the archive library sees it.
#pragma once

#include "tarvolo/status.h"
#include "tarvolo/types.h"

namespace NDV7Z {

enum class ArchiveKind : uint32_t {
    Unknown = 0,
    Rar = 1, ///< The first or only volume.
    Zip = 2,
    Wim = 3,
    SevenZip = 4,
    Qpa = 5,
    Nsis = 6,
    LaterRarVolume = 7,
};

struct SniffResult {
    ArchiveKind kind = ArchiveKind::Unknown;
    /// Where the archive begins, as far as sniffing can tell: behind the program of a self-extractor, or
    /// where the scan found it. 0 for an archive known by its end.
    uint64_t offset = 0;
    uint32_t sizeLow = 0;       ///< The low 32 bits of the file's size.
    bool selfExtractor = false; ///< The file is a Windows program, with valid headers.
    bool rarMultiVolume = false;
};

/// `deep` lets it scan the first 512 KiB when neither end of the file has a signature.
HRESULT SniffArchiveKind(StringView path, bool deep, SniffResult& result);

/// The kind of the archive that begins with these bytes, of those that may stand anywhere in a file: a RAR
/// file, a ZIP file by its first local header, a WIM file. Bytes that are not there count as zero.
ArchiveKind DetectArchiveAt(ByteView head, bool& rarMultiVolume);

} // namespace NDV7Z
