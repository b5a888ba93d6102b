// A file that takes the place of its target only once it is complete.
#pragma once

#include "platform/console.h"
#include "platform/file.h"

#include <memory>

namespace NHost {

/// It is made in its target's folder without a name, and gets the target's name only in `Commit`: a
/// failure, a signal or even a kill leaves the old file as it was, and no partial one. To replace a file, it
/// takes a hidden name beside the target for the moment of the rename, where only a kill can leave it, and
/// complete. Where the file system has no unnamed files, it has that hidden name from the start, and
/// removes it when it goes or a signal ends the program, though not after a kill.
class PendingFile {
public:
    explicit PendingFile(String target);
    /// The same, for a target named `name` in the open folder `folder`: made and named without a walk along
    /// the folder's path.
    PendingFile(String target, std::shared_ptr<const NPlatform::Handle> folder, String name);
    PendingFile(const PendingFile&) = delete;
    ~PendingFile();

    const String& Target() const { return target_; }
    /// Where it can be opened by name until it is committed.
    const String& Path() const { return path_; }

    const NPlatform::File& Opened();
    /// Spares an open file: one without a name gets a hidden one first.
    void Close();

    /// Takes the target's name. What has that name is replaced only if `mayReplace`; else it is
    /// `SystemError::FileExists`.
    void Commit(bool mayReplace = true);

private:
    void Create(HRESULT status);
    void TakeHiddenName();

    const String target_;
    const std::shared_ptr<const NPlatform::Handle> folder_;
    const String name_;
    String path_;
    bool named_ = false;
    bool committed_ = false;
    NPlatform::File file_;
    std::optional<NPlatform::RemovedIfEnded> removal_;
};

} // namespace NHost
