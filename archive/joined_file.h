// An archive that 7-Zip's split, or our own output in volumes, has cut into files of a fixed size: NAME.001,
// NAME.002, and so on. Read one after another, they are the archive, and its offsets are theirs. A ZIP file
// split into disks, NAME.z01, NAME.z02, … and NAME.zip last, is read as its disks joined in that order.
#pragma once

#include "platform/file.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace NDV7Z {

/// Whether a name that ends in ".001" stands for the set of files that begins with it.
enum class FileJoining { None, SplitSet };

/// For reading only. Several threads may read it at once. A set may have more files than a process may hold
/// open, so only the first and those read last are kept open.
class JoinedFile {
public:
    /// With `SplitSet`, a file named like the first of a set is joined with those that follow it, for as long
    /// as the next number is there. Each of them is opened once here, so that one that cannot be read fails
    /// the open.
    HRESULT Open(StringView path, FileJoining joining = FileJoining::None);
    /// The `count` disks of a split ZIP file, of which `lastDisk` is the last.
    HRESULT OpenDisks(StringView lastDisk, uint32_t count);
    /// The file that a failed open lacks: one whose number is missing while a later one is there.
    const std::optional<String>& MissingPart() const { return missing_; }

    /// Of a single file: see `NPlatform::File::HoldExclusively`. A set cannot be held so.
    HRESULT HoldExclusively() const;
    /// Gives a file that was held back to its readers.
    void ShareWithReaders() const;

    /// Fills the buffer unless the last file ends first; `done` is the count of bytes read.
    HRESULT ReadAt(uint64_t offset, MutableByteView buffer, size_t& done) const;
    uint64_t Size() const { return parts_.empty() ? 0 : parts_.back().start + parts_.back().size; }

private:
    struct Part {
        String path;
        uint64_t start = 0;
        uint64_t size = 0;
    };
    struct Held {
        std::shared_ptr<const NPlatform::File> file; ///< Null while the part is closed.
        uint64_t lastUse = 0;
    };

    HRESULT Append(StringView path);
    /// Opens the part again if it was closed, and closes the one used longest ago if too many are open.
    HRESULT FileOf(size_t index, std::shared_ptr<const NPlatform::File>& file) const;

    std::vector<Part> parts_;
    std::optional<String> missing_;
    mutable std::mutex mutex_;
    /// One for each part, under the lock.
    mutable std::vector<Held> held_;
    mutable size_t openCount_ = 0;
    mutable uint64_t useClock_ = 0;
};

} // namespace NDV7Z
