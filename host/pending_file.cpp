#include "pending_file.h"

#include "failure.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/random.h"

namespace NHost {
namespace {

String HiddenNameBeside(StringView target)
{
    constexpr StringView kLetters = u"abcdefghijklmnopqrstuvwxyz234567";
    std::array<uint8_t, 10> random;
    ThrowIfFailed(NPlatform::GetRandomBytes(random), target);

    String path = String(NPlatform::FolderOf(target)) + u".tarvolo-";
    for (const uint8_t byte : random)
        path += kLetters[byte % kLetters.size()];
    return path;
}

} // namespace

PendingFile::PendingFile(String target) : target_(std::move(target))
{
    Create(file_.CreateUnnamed(NPlatform::FolderOf(target_)));
}

PendingFile::PendingFile(String target, std::shared_ptr<const NPlatform::Handle> folder, String name)
    : target_(std::move(target)), folder_(std::move(folder)), name_(std::move(name))
{
    Create(file_.CreateUnnamedIn(*folder_, NPlatform::FolderOf(target_)));
}

void PendingFile::Create(HRESULT status)
{
    if (Succeeded(status)) {
        path_ = file_.PathToReopen();
        return;
    }
    if (status != StatusOf(SystemError::NotSupported))
        ThrowIfFailed(status, target_);

    path_ = HiddenNameBeside(target_);
    removal_.emplace(path_);
    named_ = true;
    ThrowIfFailed(file_.Open(path_, NPlatform::OpenMode::CreateNew), target_);
}

PendingFile::~PendingFile()
{
    // The engine may have removed it already.
    if (named_ && !committed_)
        std::ignore = NPlatform::RemoveFile(path_);
}

const NPlatform::File& PendingFile::Opened()
{
    if (!file_.IsOpen())
        ThrowIfFailed(file_.Open(path_, NPlatform::OpenMode::ReadWrite), target_);
    return file_;
}

void PendingFile::TakeHiddenName()
{
    String hidden = HiddenNameBeside(target_);
    removal_.emplace(hidden);
    ThrowIfFailed(folder_ ? file_.LinkIn(*folder_, NPlatform::FileName(hidden)) : file_.Link(hidden),
                  target_);
    path_ = std::move(hidden);
    named_ = true;
}

void PendingFile::Close()
{
    if (!named_ && file_.IsOpen())
        TakeHiddenName();
    ThrowIfFailed(file_.Close(), target_);
}

void PendingFile::Commit(bool mayReplace)
{
    // A signal that comes meanwhile ends the program only once the file has its name.
    const NPlatform::InterruptsHeld held;
    if (!named_) {
        // A free name is taken in one step, and a kill at any moment leaves either nothing or all.
        const HRESULT linked = folder_ ? file_.LinkIn(*folder_, name_) : file_.Link(target_);
        if (linked != StatusOf(SystemError::FileExists) || !mayReplace) {
            ThrowIfFailed(linked, target_);
            committed_ = true;
            ThrowIfFailed(file_.Close(), target_);
            return;
        }
        // A file system may write out the data of a file that replaces another while it renames it, which
        // would widen the moment in which a kill leaves the hidden name behind: so the data goes first.
        file_.WriteBack();
        TakeHiddenName();
    }
    // Through the folder's handle where there is one, so that nothing leads elsewhere if its path has changed
    // since.
    const HRESULT renamed = !mayReplace ? NPlatform::RenameFileIfFree(path_, target_)
                            : folder_   ? NPlatform::RenameFileIn(*folder_, NPlatform::FileName(path_), name_)
                                        : NPlatform::RenameFile(path_, target_);
    ThrowIfFailed(renamed, target_);
    committed_ = true;
    ThrowIfFailed(file_.Close(), target_);
}

} // namespace NHost
