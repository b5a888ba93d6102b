#include "pending_file.h"

#include "failure.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/random.h"

namespace NHost {
namespace {

String TemporaryNameBeside(StringView target)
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

PendingFile::PendingFile(String target, Where where) : target_(std::move(target))
{
    // Taking a free name fails on anything there, a link included, and then the file goes beside it.
    if (where == Where::AtTargetIfFree) {
        const HRESULT status = file_.Open(target_, NPlatform::OpenMode::CreateNew);
        if (Succeeded(status)) {
            temporary_ = target_;
            return;
        }
        if (status != StatusOf(SystemError::FileExists))
            ThrowIfFailed(status, target_);
    }
    temporary_ = TemporaryNameBeside(target_);
    ThrowIfFailed(file_.Open(temporary_, NPlatform::OpenMode::CreateNew), target_);
}

PendingFile::~PendingFile()
{
    // The engine may have removed it already.
    if (!temporary_.empty())
        std::ignore = NPlatform::RemoveFile(temporary_);
}

const NPlatform::File& PendingFile::Opened()
{
    if (!file_.IsOpen())
        ThrowIfFailed(file_.Open(temporary_, NPlatform::OpenMode::ReadWrite), target_);
    return file_;
}

void PendingFile::Close()
{
    ThrowIfFailed(file_.Close(), target_);
}

void PendingFile::Commit()
{
    Close();
    if (temporary_ != target_)
        ThrowIfFailed(NPlatform::RenameFile(temporary_, target_), target_);
    temporary_.clear();
}

} // namespace NHost
