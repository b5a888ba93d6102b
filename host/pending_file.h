// A file that takes the place of its target only once it is complete.
#pragma once

#include "platform/file.h"

namespace NHost {

/// It is made beside its target under a temporary name, or under the target's own name where `Where` allows
/// and that name is free, and is removed again unless it is committed: a failure or Ctrl-C leaves the old
/// file as it was, and no partial one.
class PendingFile {
public:
    /// `Where::AtTargetIfFree` writes under the target's own name when nothing has it yet, which spares a
    /// rename for each extracted item: a reader may see the file grow there, and a process that is killed
    /// leaves it as far as it got, as it would leave a temporary file.
    enum class Where { BesideTarget, AtTargetIfFree };

    explicit PendingFile(String target, Where where = Where::BesideTarget);
    PendingFile(const PendingFile&) = delete;
    ~PendingFile();

    const String& Target() const { return target_; }
    const String& TemporaryPath() const { return temporary_; }

    /// Opens it again if it was closed.
    const NPlatform::File& Opened();
    void Close();

    /// Replaces the target.
    void Commit();

private:
    const String target_;
    String temporary_; ///< Empty once it is committed.
    NPlatform::File file_;
};

} // namespace NHost
