#include "frame/file_format.h"

#include "frame/bytes.h"
#include "platform/path.h"

#include <algorithm>

HRESULT OpenWritableElseReadOnly(NPlatform::File& file, StringView path, NPlatform::Buffering buffering,
                                 bool& readOnly)
{
    using enum SystemError;
    constexpr std::array kMayStillBeReadable{AccessDenied, SharingViolation, LockFailed, LockViolation,
                                             WriteProtect};

    const HRESULT status = file.Open(path, NPlatform::OpenMode::ReadWrite, buffering);
    if (std::ranges::count(kMayStillBeReadable, status, StatusOf) == 0)
        return status;
    readOnly = true;
    return file.Open(path, NPlatform::OpenMode::Read);
}

bool IsFileNamedLike(StringView path, std::initializer_list<StringView> extensions) noexcept
{
    return Succeeded(Guarded([&] {
        return NPlatform::HasExtension(path, extensions) && !NPlatform::IsFolder(path) ? S_OK : E_FAIL;
    }));
}

HRESULT AskOutputPath(NDVModule::IDVUpdateCallback& callback, String& path)
{
    std::array<WCHAR, MAX_PATH> buffer{};
    RETURN_IF_FAILED(callback.GetOutputPath(buffer.data(), MAX_PATH));
    path = FieldText(buffer);
    return S_OK;
}
