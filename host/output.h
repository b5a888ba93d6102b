// The file, or the volumes, that create and update write.
#pragma once

#include "context.h"
#include "pending_file.h"

#include <map>

namespace NHost {

/// Nothing has its final name before `Commit`. Number 0 is the target itself; volumes count from 1.
class Output {
public:
    /// Unless `holdsTarget`, as an update's engine holds its archive, a file that is replaced is taken from
    /// its readers first, and one that another is reading or updating stays.
    Output(Context& context, String target, bool mayReplace, bool holdsTarget = false);

    /// A stream for an archive. It must be released before this goes.
    ComPtr<IOutStream> Stream(uint32_t number);
    /// Where the engine may write an image by itself.
    const String& ImagePath();

    /// Puts everything on the disk, and then gives it its name.
    void Commit();

private:
    class FileStream;

    String NameOf(uint32_t number) const;
    void RequireFree(const String& path) const;
    PendingFile& File(uint32_t number);
    const NPlatform::File& Opened(PendingFile& file);
    /// There may be more volumes than a process can keep open: then all but one are closed.
    template <class Step>
    decltype(auto) WithRoomFor(PendingFile* file, Step&& step);

    Context& context_;
    const String target_;
    const bool mayReplace_;
    const bool holdsTarget_;
    std::map<uint32_t, PendingFile> files_;
};

} // namespace NHost
