/*
 * Collects what the engine writes in pending files, keyed by volume number, and gives them their
 * final names together at the end. The streams handed out keep their own position and reach their
 * file anew on each call, so that a file may be closed and reopened between two writes. When the
 * process runs out of open files, the others are closed and the step is tried again. Committing
 * checks the names, flushes, holds the old files, renames, and only then removes leftover volumes.
 */
#include "output.h"

#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/text.h"

namespace NHost {

// Refers to the output and to its map entry, which stays in place while further volumes are added.
// Position and size live here, so closing the file loses neither.
class Output::FileStream final : public LibraryObject<IOutStream> {
public:
    FileStream(Output& output, PendingFile& file) : output_(output), file_(file) {}

    HRESULT Write(const void* data, uint32_t size, uint32_t* done) noexcept override
    {
        RETURN_IF_FAILED(WithFile([&](const NPlatform::File& file) {
            return file.WriteAt(position_, {static_cast<const uint8_t*>(data), size});
        }));
        position_ += size;
        // Rewriting an earlier part does not shrink the size: 20 bytes written at 10 of 100 leave
        // the position at 30 and the size at 100.
        size_ = std::max(size_, position_);
        SetOptional(done, size);
        return S_OK;
    }

    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* position) noexcept override
    {
        return ApplySeek(position_, size_, offset, origin, position);
    }

    HRESULT SetSize(uint64_t size) noexcept override
    {
        size_ = size;
        return WithFile([&](const NPlatform::File& file) { return file.SetSize(size); });
    }

private:
    template <class Step>
    HRESULT WithFile(Step&& step) noexcept
    {
        // Opening and checking throw, which the noexcept methods above must not let out.
        // Cancellation is asked after the step, so its failure can follow bytes that were written.
        return output_.context_.InCallback([&] {
            ThrowIfFailed(step(output_.Opened(file_)), file_.Target());
            return Cancellation();
        });
    }

    Output& output_;
    PendingFile& file_;
    uint64_t position_ = 0;
    uint64_t size_ = 0;
};

// Makes volume 1 or the target itself at once, so the map is never empty, which Commit relies on.
Output::Output(Context& context, String target, bool mayReplace, bool holdsTarget)
    : context_(context), target_(std::move(target)), mayReplace_(mayReplace), holdsTarget_(holdsTarget)
{
    // Fails before the work, not after it.
    File(context.options.volumeSize ? 1 : 0);
}

String Output::NameOf(uint32_t number) const
{
    constexpr size_t kDigits = 3;
    if (number == 0)
        return target_;
    const String digits = NPlatform::FromUtf8(std::to_string(number));
    // Volume 7 ends in .007 and volume 1000 in .1000; the minimum keeps the unsigned subtraction
    // from wrapping on longer numbers.
    return target_ + u'.' + String(kDigits - std::min(kDigits, digits.size()), u'0') + digits;
}

void Output::RequireFree(const String& path) const
{
    // Refused even when files may be replaced.
    if (NPlatform::IsFolder(path))
        throw Failure{path, StatusOf(SystemError::FileExists), u"A folder has that name."};
    if (!mayReplace_ && (NPlatform::PathExists(path) || NPlatform::IsLink(path)))
        throw Failure{path, StatusOf(SystemError::FileExists),
                      u"The file already exists; --force replaces it."};
}

template <class Step>
decltype(auto) Output::WithRoomFor(PendingFile* file, Step&& step)
{
    try {
        return step();
    } catch (const Failure& failure) {
        if (failure.status != StatusOf(SystemError::TooManyOpenFiles))
            throw;
    }
    // A file without a name gets a hidden one as it closes, by which it can be reopened. With a
    // null file, all are closed.
    for (auto& [number, other] : files_) {
        if (&other != file)
            other.Close();
    }
    // Outside the try block, so a second failure reaches the caller. The step must therefore bear
    // being run twice.
    return step();
}

PendingFile& Output::File(uint32_t number)
{
    if (const auto known = files_.find(number); known != files_.end())
        return known->second;
    RequireFree(NameOf(number));
    // If the constructor throws, the map gains no entry, and the retry starts afresh.
    PendingFile& file = WithRoomFor(
        nullptr, [&]() -> auto& { return files_.try_emplace(number, NameOf(number)).first->second; });
    // What takes the place of a private file is private from its first byte.
    if (NPlatform::FileInfo old; Succeeded(NPlatform::GetFileInfo(file.Target(), old))) {
        constexpr uint32_t kOwnerMayReadAndWrite = 0600;
        // The owner's bits are added because a closed file is reopened for reading and writing:
        // 0440 becomes 0640.
        std::ignore = NPlatform::SetUnixMode(file.Path(), old.unixMode | kOwnerMayReadAndWrite);
    }
    return file;
}

const NPlatform::File& Output::Opened(PendingFile& file)
{
    return WithRoomFor(
        &file, [&]() -> auto& { return file.Opened(); });
}

ComPtr<IOutStream> Output::Stream(uint32_t number)
{
    return MakeObject<FileStream>(*this, File(number));
}

const String& Output::ImagePath()
{
    return File(0).Path();
}

void Output::Commit()
{
    // Names are checked again, since one may have been taken during the work, and every file is
    // flushed before the first is renamed.
    for (auto& [number, file] : files_) {
        RequireFree(file.Target());
        ThrowIfFailed(Opened(file).Flush(), file.Target());
    }
    // The later volumes of a longer set of the same name would be taken for ours.
    std::vector<String> stale;
    // After volumes 1 to 3, this looks for .004, .005 and so on up to the first gap.
    if (uint32_t last = files_.rbegin()->first; last != 0) {
        while (NPlatform::PathExists(NameOf(++last)))
            RequireFree(stale.emplace_back(NameOf(last)));
    }
    context_.Check(Cancellation());
    // Held until the new files have their names, as an update holds its archive.
    std::vector<NPlatform::File> replaced;
    if (mayReplace_ && !holdsTarget_) {
        for (const auto& [number, file] : files_) {
            NPlatform::File old;
            HRESULT status = old.Open(file.Target());
            if (Succeeded(status))
                status = old.HoldExclusively();
            // Other failures pass, such as there being no old file to hold.
            if (status == StatusOf(SystemError::SharingViolation))
                throw Failure{file.Target(), status, u"Another program reads or changes it, so it stays."};
            replaced.push_back(std::move(old));
        }
    }

    // Either the whole set takes its names, or a failure stops it; a signal waits until they have them.
    const NPlatform::InterruptsHeld held;
    for (auto& [number, file] : files_)
        file.Commit(mayReplace_);
    // Last, so that a failed rename leaves these volumes in place.
    for (const String& path : stale)
        ThrowIfFailed(NPlatform::RemoveFile(path), path);
}

} // namespace NHost
