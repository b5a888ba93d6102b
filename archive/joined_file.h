// An archive that 7-Zip's split, or our own output in volumes, has cut into files of a fixed size: NAME.001,
// NAME.002, and so on. Read one after another, they are the archive, and its offsets are theirs.
#pragma once

#include "platform/file.h"

#include <vector>

namespace NDV7Z {

/// Whether a name that ends in ".001" stands for the set of files that begins with it.
enum class FileJoining { None, SplitSet };

/// For reading only. Several threads may read it at once.
class JoinedFile {
public:
    /// With `SplitSet`, a file named like the first of a set is joined with those that follow it, for as long
    /// as the next number is there.
    HRESULT Open(StringView path, FileJoining joining = FileJoining::None);

    /// Fills the buffer unless the last file ends first; `done` is the count of bytes read.
    HRESULT ReadAt(uint64_t offset, MutableByteView buffer, size_t& done) const;
    uint64_t Size() const { return parts_.empty() ? 0 : parts_.back().start + parts_.back().size; }

private:
    struct Part {
        NPlatform::File file;
        uint64_t start;
        uint64_t size;
    };

    HRESULT Append(StringView path);

    std::vector<Part> parts_;
};

} // namespace NDV7Z
