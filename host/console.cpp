/*
 * Sends data to standard output and messages with the progress bar to standard error, filtering
 * what a terminal would obey. The writers share one flag: drawing a bar sets it, and the next
 * message, or data bound for a terminal, erases the bar first. `Progress` may be called from
 * several threads, and its answers carry Ctrl-C back to the work.
 */
#include "console.h"

#include "failure.h"
#include "platform/console.h"
#include "platform/text.h"

#include <algorithm>
#include <atomic>
#include <iomanip>
#include <sstream>

namespace NHost {
namespace {

using enum NPlatform::OutputStream;

constexpr std::string_view kEraseLine = "\r\x1B[K";

std::atomic<bool> g_barShown = false;

void ShowMessage(std::string_view text)
{
    // There is nowhere left to report that this failed.
    std::ignore = NPlatform::WriteOutput(Messages, text);
}

void EraseBar()
{
    // Testing and clearing in one step lets only one of several threads erase a bar. With no bar
    // shown nothing is written, so redirected messages get no escape sequence from here.
    if (g_barShown.exchange(false))
        ShowMessage(kEraseLine);
}

/// Characters that steer a terminal, or that turn the text around them back to front.
bool IsControl(WCHAR character)
{
    return character < u' ' || (character >= 0x7F && character <= 0x9F) ||
           (character >= 0x202A && character <= 0x202E) || (character >= 0x2066 && character <= 0x2069);
}

std::string WithoutControls(StringView text, StringView harmless = {})
{
    String shown(text);
    std::erase_if(shown, [&](WCHAR character) {
        return IsControl(character) && harmless.find(character) == StringView::npos;
    });
    std::ranges::replace(shown, NPlatform::kLiteralBackslash, u'\\');
    return NPlatform::ToUtf8(shown);
}

std::string ForOutput(StringView text, StringView harmless)
{
    // Asked once and kept for the run. Output that is no terminal skips the filter.
    static const bool isTerminal = NPlatform::IsTerminal(Data);
    return isTerminal ? WithoutControls(text, harmless) : NPlatform::ToFileSystemBytes(text);
}

/// A password may hold any character, so all from the user name's ':' to the last '@' goes.
String WithoutUrlPassword(StringView text)
{
    constexpr StringView kAfterScheme = u"://";
    String shown(text);
    const size_t scheme = shown.find(kAfterScheme);
    const size_t end = shown.rfind(u'@');
    if (scheme != String::npos && end != String::npos) {
        if (const size_t colon = shown.find(u':', scheme + kAfterScheme.size()); colon < end)
            shown.replace(colon, end - colon, u":***");
    }
    return shown;
}

} // namespace

void Print(std::string_view data)
{
    if (g_barShown && NPlatform::IsTerminal(Data))
        EraseBar();
    ThrowIfFailed(NPlatform::WriteOutput(Data, data), u"standard output");
}

std::string Printable(StringView name)
{
    return ForOutput(name, {});
}

std::string PrintableLines(StringView text)
{
    return ForOutput(text, u"\n\t");
}

void Tell(StringView subject, StringView text)
{
    EraseBar();
    // Each part is masked by itself: joined first, an '@' in the text would stretch the mask of a
    // URL in the subject.
    const String about = subject.empty() ? String() : WithoutUrlPassword(subject) + u": ";
    ShowMessage("tarvolo: " + WithoutControls(about + WithoutUrlPassword(text)) + "\n");
}

Progress::~Progress()
{
    EraseBar();
}

HRESULT Progress::SetTotal(uint64_t bytes) noexcept
{
    const std::scoped_lock lock(lock_);
    total_ = bytes;
    return Cancellation();
}

HRESULT Progress::SetCompleted(const uint64_t* bytes) noexcept
{
    constexpr std::chrono::milliseconds kBetweenDrawings{100};
    constexpr size_t kWidth = 30;
    static const bool isTerminal = NPlatform::IsTerminal(Messages);

    const std::scoped_lock lock(lock_);
    // A call that draws nothing must still report Ctrl-C.
    if (!isTerminal || !bytes || Clock::now() < nextDrawing_)
        return Cancellation();
    nextDrawing_ = Clock::now() + kBetweenDrawings;
    return Guarded([&] {
        std::string line = ShortSize(*bytes);
        if (total_ != 0) {
            // With 750 of 1000 bytes, 22 of the 30 places are filled and "75%" is shown. The cap
            // keeps a count beyond the total at 100%.
            const double share = std::min(1.0, static_cast<double>(*bytes) / static_cast<double>(total_));
            std::string bar(static_cast<size_t>(share * kWidth), '#');
            bar.resize(kWidth, '.');
            line = "[" + bar + "] " + std::to_string(static_cast<int>(share * 100)) + "%  " + line + " of " +
                   ShortSize(total_);
        }
        ShowMessage(std::string(kEraseLine) + line);
        g_barShown = true;
        return Cancellation();
    });
}

HRESULT Cancellation() noexcept
{
    return NPlatform::WasInterrupted() ? E_ABORT : S_OK;
}

std::string ShortSize(uint64_t bytes)
{
    std::ostringstream text;
    // The largest unit that fits wins, so the order matters: 1536 bytes give "1.5 KiB", 1023 stay
    // "1023 bytes".
    for (const auto& [unit, name] : {std::pair{GiB, " GiB"}, {MiB, " MiB"}, {KiB, " KiB"}}) {
        if (bytes >= unit) {
            text << std::fixed << std::setprecision(1)
                 << static_cast<double>(bytes) / static_cast<double>(unit) << name;
            return text.str();
        }
    }
    return std::to_string(bytes) + " bytes";
}

} // namespace NHost
