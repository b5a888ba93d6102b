// Archive readers take headers and small items a few bytes at a time, one after another: a ZIP file's local
// headers, a 7z or RAR file's blocks, the data of many small items. Reads like those are served from a window
// of the file read ahead of them, one system call for many.
#pragma once

#include "archive/joined_file.h"
#include "frame/bytes.h"

namespace NDV7Z {

/// For one reader at a time, on a file that does not change while it is read.
class ReadAheadFile {
public:
    explicit ReadAheadFile(const JoinedFile& file) : file_(file) { Forget(); }

    /// As `JoinedFile::ReadAt`. A short read that the window does not hold fills it anew from its offset on.
    HRESULT ReadAt(uint64_t offset, MutableByteView buffer, size_t& done);
    /// For a file opened anew.
    void Forget();

private:
    /// What the window holds from `offset` on, copied into `buffer`.
    size_t Take(uint64_t offset, MutableByteView buffer) const;
    /// At least `wanted` bytes.
    HRESULT Fill(uint64_t offset, size_t wanted);

    const JoinedFile& file_;
    Bytes window_;
    uint64_t windowStart_ = 0;
    size_t windowSize_ = 0;
    size_t nextWindow_;
};

} // namespace NDV7Z
