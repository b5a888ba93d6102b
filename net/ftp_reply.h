// The replies of an FTP server (RFC 959). A reply is one line "CODE text", or runs from a line "CODE-text" to
// the next line that begins with the same code and a blank.
#pragma once

#include "tarvolo/status.h"
#include "tarvolo/types.h"

#include <optional>

struct FtpReply {
    enum Code : uint32_t {
        kFileStatus = 213,
        kPassiveMode = 227,
        kLoggedIn = 230,
        kNeedPassword = 331,
        kRestartAccepted = 350,
        kClosing = 421,
        kFileUnavailable = 550,
    };

    uint32_t code = 0;
    std::string text; ///< What follows the code, with all further lines.

    /// Another reply to the same command follows.
    bool IsPreliminary() const { return code / 100 == 1; }
    bool IsCompletion() const { return code / 100 == 2; }
    bool IsRefusal() const { return code / 100 >= 4; }
};

/// The three digits that begin a line, if a blank, a '-' or nothing follows them.
std::optional<uint32_t> FtpReplyCode(std::string_view line);

/// Cuts the bytes of a control connection into replies, however they are split into packets.
class FtpReplyParser {
public:
    void Add(std::string_view received) { pending_ += received; }
    bool IsEmpty() const { return pending_.empty(); }

    /// Takes the next reply, or leaves `reply` empty when it is not whole yet. What is no reply, or one of an
    /// absurd length, is E_FAIL.
    HRESULT Take(std::optional<FtpReply>& reply);

private:
    std::string pending_;
    size_t lineStart_ = 0; ///< Of the first line that has not been looked at.
};

/// The port in "... (h1,h2,h3,h4,p1,p2)".
std::optional<uint16_t> ParsePassivePort(std::string_view text);

/// "YYYYMMDDhhmmss", in UTC.
std::optional<FILETIME> ParseFtpTime(std::string_view text);
