/*
 * Turns the first line of a file, or of a hidden prompt, into a password. Each read uses a
 * temporary buffer object that is wiped when the expression ends, also when a check throws. Both
 * sources share the same trimming and checks, and a new password must also be non-empty and, if
 * typed, repeated.
 */
#include "password.h"

#include "failure.h"
#include "platform/console.h"
#include "platform/text.h"

namespace NHost {
namespace {

/// The bytes that a password is read into. They leave no copy behind.
class Line {
public:
    Line() = default;
    Line(const Line&) = delete;
    ~Line() { SecureWipe(buffer_.data(), buffer_.size()); }

    Bstr FromFile(StringView file)
    {
        ThrowIfFailed(NPlatform::ReadFirstLine(file, buffer_, size_), file);
        return Password(file);
    }

    Bstr FromPrompt(std::string_view prompt, StringView subject)
    {
        const HRESULT status = NPlatform::ReadHiddenLine(prompt, buffer_, size_);
        if (status == StatusOf(SystemError::NotReady))
            throw Failure{
                String(subject), E_ABORT,
                u"A password is needed, and there is no terminal to ask on: name a file that holds it."};
        // Zero bytes read become E_ABORT, whatever the status was.
        ThrowIfFailed(size_ == 0 ? E_ABORT : status, subject);
        return Password(subject);
    }

private:
    Bstr Password(StringView subject) const
    {
        std::string_view line(reinterpret_cast<const char*>(buffer_.data()), size_);
        line = line.substr(0, line.find('\n'));
        // A line that fills all 4096 bytes has no line end in sight and may be cut short, so 4095
        // bytes is the most accepted.
        if (line.size() == buffer_.size() || line.find('\0') != line.npos)
            throw Failure{String(subject), E_INVALIDARG, u"The password is too long, or is not text."};
        // Drops one carriage return, as in a file with CRLF line ends.
        line.remove_suffix(line.ends_with('\r') ? 1 : 0);

        String text = NPlatform::FromAnsi(line);
        Bstr password(text);
        // The converted text is a second copy, outside the buffer that the destructor wipes.
        SecureWipe(text.data(), text.size() * sizeof(WCHAR));
        return password;
    }

    std::array<uint8_t, 4 * KiB> buffer_;
    size_t size_ = 0;
};

} // namespace

Bstr ObtainPassword(const std::optional<String>& file, StringView subject)
{
    return file ? Line().FromFile(*file) : Line().FromPrompt("Password: ", subject);
}

Bstr ObtainNewPassword(const std::optional<String>& file, StringView subject)
{
    Bstr password = file ? Line().FromFile(*file) : Line().FromPrompt("New password: ", subject);
    if (password.View().empty())
        throw Failure{String(subject), E_INVALIDARG, u"The new password is empty."};
    // Only a typed password is asked for again, as a slip goes unseen at a hidden prompt.
    if (!file && Line().FromPrompt("New password again: ", subject).View() != password.View())
        throw Failure{String(subject), E_INVALIDARG, u"The two passwords differ."};
    return password;
}

} // namespace NHost
