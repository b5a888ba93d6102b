// Writing an archive, new or as the update of another. What an update keeps is copied as it is stored, so it
// needs neither time nor a password. The header is written last: a file that was not finished does not open.
#pragma once

#include "archivelib/qpa/reader.h"

namespace NArchiveLib::NQpa {

struct WriteOptions {
    uint8_t level = 5;
    uint8_t chunkShift = 17;
    bool hidesDirectory = false; ///< It takes a password too.
    bool multiThread = true;
    String comment;
};

/// `old` is the archive that is updated, or null. Throws when memory runs out.
HRESULT WriteArchive(IOutStream& out, uint32_t itemCount, IArchiveUpdateCallback& callback,
                     const WriteOptions& options, const Reader* old);

} // namespace NArchiveLib::NQpa
