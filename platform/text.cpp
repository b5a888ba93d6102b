/*
 * Converts between UTF-16, UTF-8, wide characters and file name bytes, and compares texts without
 * case. The `Take` functions cut one code point off the front of a view and the `Append` functions
 * write one, so most conversions are a loop over such a pair. `Invalid` decides what happens to
 * malformed input: text gets a replacement character, whereas file names get escapes that can be
 * turned back. Case mapping beyond ASCII and `Utf8LocaleScope` share the one locale object that
 * `Utf8Locale` creates at its first use.
 */
#include "platform/text.h"

#include <algorithm>
#include <bit>
#include <clocale>
#include <cwctype>
#include <memory>
#include <optional>

namespace NPlatform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kHighSurrogates = 0xD800;
constexpr char32_t kLowSurrogates = 0xDC00;
constexpr char32_t kFirstSupplementary = 0x10000;
constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kFirstNonAscii = 0x80;

constexpr bool IsSurrogate(char32_t code)
{
    return code >= kHighSurrogates && code < kLowSurrogates + 0x400;
}

/// Takes one code point, or one lone surrogate, off the front of a text that is not empty.
char32_t TakeUtf16(StringView& text)
{
    char32_t code = text.front();
    text.remove_prefix(1);
    if ((code & 0xFC00) == kHighSurrogates && !text.empty() && (text.front() & 0xFC00) == kLowSurrogates) {
        // D83D DE00 gives 0x3D << 10 | 0x200 = 0xF600, and with 0x10000 added, U+1F600.
        code = kFirstSupplementary + ((code & 0x3FF) << 10 | (text.front() & 0x3FF));
        text.remove_prefix(1);
    }
    return code;
}

/// Takes one code point off the front of a text that is not empty; an invalid sequence is left there.
std::optional<char32_t> TakeUtf8(std::string_view& text)
{
    // The smallest code that each length may carry. C0 80 would decode to 0, which is below 0x80,
    // and is refused as overlong.
    static constexpr std::array<char32_t, 5> kShortestForm{0, 0, 0x80, 0x800, 0x10000};

    const auto lead = static_cast<uint8_t>(text.front());
    if (lead < kFirstNonAscii) {
        text.remove_prefix(1);
        return lead;
    }
    // The leading one bits give the length: 0xE2 has three. A stray continuation byte has one and
    // is refused by the next check.
    const auto length = static_cast<size_t>(std::countl_one(lead));
    if (length < 2 || length > 4 || length > text.size())
        return std::nullopt;
    // Keeps the payload of the lead byte. For E2 82 AC it is 2, and the loop goes on to 0x82 and
    // then 0x20AC.
    char32_t code = lead & (0x7F >> length);
    for (const char next : text.substr(1, length - 1)) {
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        code = code << 6 | (next & 0x3F);
    }
    // Encoded surrogates must not pass: a file name with the bytes ED B2 80 would otherwise yield
    // an escape, and come back as the single byte 80.
    if (code < kShortestForm[length] || code > kLastCodePoint || IsSurrogate(code))
        return std::nullopt;
    text.remove_prefix(length);
    return code;
}

void AppendUtf16(String& text, char32_t code)
{
    if (code < kFirstSupplementary) {
        text += static_cast<WCHAR>(code);
    } else {
        text += static_cast<WCHAR>(kHighSurrogates + ((code - kFirstSupplementary) >> 10));
        // Subtracting 0x10000 would not change the low ten bits, so `code` can be used directly.
        text += static_cast<WCHAR>(kLowSurrogates + (code & 0x3FF));
    }
}

void AppendUtf8(std::string& text, char32_t code)
{
    if (code < kFirstNonAscii) {
        text += static_cast<char>(code);
        return;
    }
    int following = code < 0x800 ? 1 : code < kFirstSupplementary ? 2 : 3;
    // The shift puts the length marker into the low byte, and the cast drops the rest. For U+20AC,
    // `following` is 2: 0xE0 | 2 gives E2, and the loop adds 82 and AC.
    text += static_cast<char>(0xFF80 >> following | code >> 6 * following);
    while (following-- > 0)
        text += static_cast<char>(0x80 | (code >> 6 * following & 0x3F));
}

// `Replace` loses the input. `Escape` keeps an undecodable byte as the lone surrogate 0xDC00 plus
// its value, so FF becomes DCFF and can be restored.
enum class Invalid { Replace, Escape };

std::string EncodeUtf8(StringView text, Invalid invalid)
{
    std::string result;
    // Three bytes for each UTF-16 unit is the most: a surrogate pair takes four bytes for its two
    // units.
    result.reserve(text.size() * 3);
    while (!text.empty()) {
        const char32_t code = TakeUtf16(text);
        // Only bytes above ASCII have an escape, so no escape can smuggle in a '/' or a '.'.
        const bool isEscape =
            (code & ~char32_t{0x7F}) == kLowSurrogates + kFirstNonAscii || code == kLiteralBackslash;
        // DCE9 becomes the byte E9 here. When replacing, escapes fall through to the other branch
        // and are treated like any lone surrogate.
        if (isEscape && invalid == Invalid::Escape)
            result += static_cast<char>(code - kLowSurrogates);
        else
            AppendUtf8(result, IsSurrogate(code) ? kReplacement : code);
    }
    return result;
}

String DecodeUtf8(std::string_view text, Invalid invalid)
{
    String result;
    result.reserve(text.size());
    while (!text.empty()) {
        if (const auto code = TakeUtf8(text)) {
            AppendUtf16(result, *code);
        } else {
            // ASCII always decodes, so this byte is 0x80 or more and its escape lies in the range
            // that `EncodeUtf8` recognises.
            const auto byte = static_cast<uint8_t>(text.front());
            AppendUtf16(result, invalid == Invalid::Escape ? kLowSurrogates + byte : kReplacement);
            // Only one byte is given up, so decoding resumes right behind it: E2 41 gives one
            // substitute and then `A`.
            text.remove_prefix(1);
        }
    }
    return result;
}

WCHAR FromWindows1252(char character)
{
    // Bytes 0x80 to 0x9F; all others are their own code points.
    static constexpr StringView kSpecial = u"€\x81‚ƒ„…†‡ˆ‰Š‹Œ\x8DŽ\x8F\x90‘’“”•–—˜™š›œ\x9DžŸ";
    static_assert(kSpecial.size() == 32);

    const auto byte = static_cast<uint8_t>(character);
    // The subtraction is unsigned: a byte below 0x80 wraps to a huge number and fails the test, as
    // does one from 0xA0 on.
    return byte - kFirstNonAscii < kSpecial.size() ? kSpecial[byte - kFirstNonAscii] : byte;
}

template <class Char>
constexpr Char AsciiUpper(Char character)
{
    return character >= 'a' && character <= 'z' ? static_cast<Char>(character - 'a' + 'A') : character;
}

/// The C library's own Unicode tables, whatever locale the host has chosen; null if it has none.
locale_t Utf8Locale()
{
    // The archive library holds this code too, and is loaded and unloaded many times.
    static const std::unique_ptr<std::remove_pointer_t<locale_t>, void (*)(locale_t)> locale(
        newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr), freelocale);
    return locale.get();
}

} // namespace

std::string ToUtf8(StringView text)
{
    return EncodeUtf8(text, Invalid::Replace);
}

String FromUtf8(std::string_view text)
{
    return DecodeUtf8(text, Invalid::Replace);
}

bool IsValidUtf8(std::string_view text)
{
    while (!text.empty()) {
        if (!TakeUtf8(text))
            return false;
    }
    return true;
}

std::string ToAnsi(StringView text)
{
    return ToUtf8(text);
}

String FromAnsi(std::string_view text)
{
    // UTF-8 is tried first, so what `ToAnsi` writes is read back as such. A lone E9 is not valid
    // and becomes `é` by Windows-1252.
    if (IsValidUtf8(text))
        return FromUtf8(text);
    String result(text.size(), 0);
    std::ranges::transform(text, result.begin(), FromWindows1252);
    return result;
}

std::wstring ToWide(StringView text)
{
    std::wstring result;
    result.reserve(text.size());
    while (!text.empty())
        result += static_cast<wchar_t>(TakeUtf16(text));
    return result;
}

String FromWide(std::wstring_view text)
{
    String result;
    result.reserve(text.size() * 2);
    for (const wchar_t character : text) {
        const auto code = static_cast<char32_t>(character);
        // `AppendUtf16` has no check of its own, and a larger number would yield meaningless
        // units.
        AppendUtf16(result, code > kLastCodePoint ? kReplacement : code);
    }
    return result;
}

std::string ToFileSystemBytes(StringView text)
{
    return EncodeUtf8(text, Invalid::Escape);
}

String FromFileSystemBytes(std::string_view bytes)
{
    return DecodeUtf8(bytes, Invalid::Escape);
}

WCHAR ToUpper(WCHAR character)
{
    if (character < kFirstNonAscii)
        return AsciiUpper(character);
    const locale_t unicode = Utf8Locale();
    // Each unit is mapped by itself, so a text keeps its length and characters that need a
    // surrogate pair are not mapped as a whole.
    return unicode ? static_cast<WCHAR>(towupper_l(character, unicode)) : character;
}

String ToUpper(StringView text)
{
    String result(text);
    for (WCHAR& character : result)
        character = ToUpper(character);
    return result;
}

bool EqualsNoCase(StringView left, StringView right)
{
    return std::ranges::equal(left, right, [](WCHAR a, WCHAR b) { return ToUpper(a) == ToUpper(b); });
}

bool StartsWithNoCase(StringView text, StringView prefix)
{
    // `substr` stops at the end of the text, so a text shorter than the prefix compares as
    // unequal.
    return EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool EqualsNoCase(std::string_view left, std::string_view right)
{
    // Only ASCII letters are folded; other bytes must match exactly, whatever their encoding.
    return std::ranges::equal(left, right, {}, AsciiUpper<char>, AsciiUpper<char>);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// `uselocale` changes the calling thread only, so a scope must end on the thread where it began,
// and nested ones in reverse order. A null locale changes nothing and merely returns the current
// one.
Utf8LocaleScope::Utf8LocaleScope() : previous_(uselocale(Utf8Locale())) {}

Utf8LocaleScope::~Utf8LocaleScope()
{
    uselocale(static_cast<locale_t>(previous_));
}

} // namespace NPlatform
