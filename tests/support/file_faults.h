// Watching the engine's file operations, and making them fail.
#pragma once

#include "platform/file.h"

#include <functional>

namespace NTest {

using FileEvent = NPlatform::FileObserver::Event;
using FileOperation = NPlatform::FileObserver::Operation;

inline constexpr HRESULT kDiskFull = StatusOf(SystemError::DiskFull);
inline constexpr HRESULT kIoError = StatusOf(SystemError::IoDevice);

/// While it lives, the function sees each file operation first, and fails it by answering a failure.
class FileWatch final : private NPlatform::FileObserver {
public:
    using Function = std::function<HRESULT(const FileEvent&)>;

    explicit FileWatch(Function function) : function_(std::move(function))
    {
        NPlatform::SetFileObserver(this);
    }
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;
    ~FileWatch() { NPlatform::SetFileObserver(nullptr); }

private:
    HRESULT Before(const FileEvent& event) override { return function_(event); }

    Function function_;
};

/// Lets `allowed` writes and changes of size through and fails all later ones, as if the process had died.
inline FileWatch::Function FailChangesAfter(int allowed, HRESULT status = kIoError)
{
    return [=](const FileEvent& event) mutable {
        const bool changes =
            event.operation == FileOperation::Write || event.operation == FileOperation::SetSize;
        return changes && allowed-- <= 0 ? status : S_OK;
    };
}

} // namespace NTest
