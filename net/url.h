// The URLs of network sources:
//
//     http://host[:port]/path
//     ftp://[user:password@]host[:port]/path
//
// The scheme is of any case, `\` stands for `/`, and the user and the password reach as far as they can.
#pragma once

#include "frame/secret.h"

#include <optional>

enum class UrlScheme { Http, Ftp };

struct SourceUrl {
    UrlScheme scheme;
    String host;
    uint16_t port;
    String path; ///< Without the slashes before it, and not decoded.
    String user = u"anonymous";
    SecretText<WCHAR> password{u"@"};
    String folder; ///< Of an http URL: all up to and including its last slash.
};

/// Whether a path begins with one of the two schemes.
bool IsSourceUrl(StringView path);

/// Whether it begins with the scheme of HTTP or FTP over TLS, which is not read.
bool IsSecureUrl(StringView path);

std::optional<SourceUrl> ParseSourceUrl(StringView text);

/// `%XX` becomes its byte and `+` a blank; a `%` without two hexadecimal digits after it stands for itself.
std::string FtpUrlDecode(std::string_view path);

/// The user or the password of a URL: `%XX` becomes its byte, and all else, `+` too, stands for itself. The
/// result is never longer than the text, so that a password leaves no copy behind.
std::string DecodeCredential(std::string_view text);

/// UTF-8 in which every byte that a URL may not hold as it is is written as `%XX`, `#` and a `%` that begins
/// no escape included. Escapes already there stay, and so does the query after a `?`.
std::string EscapeForHttp(StringView text);
