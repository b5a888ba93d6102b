// Conversions between encodings, and comparisons without case. None of them depends on the locale.
//
// A conversion fills one buffer that it never outgrows, so wiping its result leaves no copy of a password.
#pragma once

#include "tarvolo/types.h"

namespace NPlatform {

/// What cannot be converted becomes U+FFFD, here and below.
std::string ToUtf8(StringView text);
String FromUtf8(std::string_view text);
bool IsValidUtf8(std::string_view text);

/// The ANSI code page is written as UTF-8, and read as UTF-8 when it is valid, else as Windows-1252.
std::string ToAnsi(StringView text);
String FromAnsi(std::string_view text);

/// To and from 32-bit characters. A lone surrogate passes unchanged.
std::wstring ToWide(StringView text);
String FromWide(std::wstring_view text);

/// UTF-8 that loses nothing: a byte that is not part of a valid sequence stands as U+DC00 plus its value.
std::string ToFileSystemBytes(StringView text);
String FromFileSystemBytes(std::string_view bytes);

/// Stands for a backslash that is part of a name on disk, where the character itself would separate.
inline constexpr WCHAR kLiteralBackslash = 0xDC00 + '\\';

WCHAR ToUpper(WCHAR character);
String ToUpper(StringView text);

bool EqualsNoCase(StringView left, StringView right);
bool StartsWithNoCase(StringView text, StringView prefix);

/// The same for narrow texts, of which only the ASCII letters have a case.
bool EqualsNoCase(std::string_view left, std::string_view right);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

/// While it lives, the C library takes narrow texts on this thread for UTF-8, whatever the host has chosen.
class Utf8LocaleScope {
public:
    Utf8LocaleScope();
    Utf8LocaleScope(const Utf8LocaleScope&) = delete;
    Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;
    ~Utf8LocaleScope();

private:
    void* previous_ = nullptr;
};

} // namespace NPlatform
