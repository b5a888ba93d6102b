// What the user sees. Data goes to standard output, all else to standard error.
#pragma once

#include "tarvolo/status.h"
#include "tarvolo/types.h"

#include <chrono>
#include <mutex>

namespace NHost {

void Print(std::string_view data);

/// A name that comes from a file, fit for `Print`: on a terminal, without its control characters.
std::string Printable(StringView name);
/// The same for a text that may have several lines.
std::string PrintableLines(StringView text);

/// One line on standard error: "tarvolo: subject: text". The password of a URL is left out.
void Tell(StringView subject, StringView text);

/// Shows a bar on a terminal once the work has lasted a moment. Any thread may report to it.
class Progress {
public:
    Progress() = default;
    Progress(const Progress&) = delete;
    ~Progress();

    /// Both answer E_ABORT after Ctrl-C, so that a callback can pass their result on.
    HRESULT SetTotal(uint64_t bytes) noexcept;
    HRESULT SetCompleted(const uint64_t* bytes) noexcept;

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kQuietStart{300};

    std::mutex lock_;
    uint64_t total_ = 0;
    Clock::time_point nextDrawing_ = Clock::now() + kQuietStart;
};

/// E_ABORT after Ctrl-C, else S_OK.
HRESULT Cancellation() noexcept;

/// Such as "1.5 GiB".
std::string ShortSize(uint64_t bytes);

} // namespace NHost
