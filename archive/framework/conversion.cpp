#include "archive/framework/conversion.h"

#include "frame/secret.h"
#include "platform/text.h"

#include <algorithm>

namespace NFramework {
namespace {

/// A byte of a name that is not UTF-8 stands as one of these plus its value.
constexpr WCHAR kOurEscapeBase = 0xDC00;
constexpr WCHAR kLibraryEscapeBase = 0xEF00;

bool IsEscapedByte(WCHAR character, WCHAR base)
{
    return character >= base + 0x80 && character <= base + 0xFF;
}

bool IsHighSurrogate(WCHAR character)
{
    return character >= 0xD800 && character <= 0xDBFF;
}

std::wstring ToLibraryPath(StringView path)
{
    std::wstring result;
    result.reserve(path.size());
    for (WCHAR previous = 0; const WCHAR character : path) {
        const bool endsPair = IsHighSurrogate(std::exchange(previous, character));
        if (character == u'\\')
            result += L'/';
        else if (!endsPair && character == NPlatform::kLiteralBackslash)
            result += L'\\';
        else if (!endsPair && IsEscapedByte(character, kOurEscapeBase))
            result += static_cast<wchar_t>(character - kOurEscapeBase + kLibraryEscapeBase);
        else
            result += character;
    }
    return result;
}

/// A backslash separates too: archives made on Windows often hold it where they should hold a slash.
String FromLibraryPath(std::wstring_view path)
{
    String result = FromLibraryText(path);
    for (WCHAR& character : result) {
        if (character == u'/')
            character = u'\\';
        else if (IsEscapedByte(character, kLibraryEscapeBase))
            character = static_cast<WCHAR>(character - kLibraryEscapeBase + kOurEscapeBase);
    }
    return result;
}

/// Of a value that owns nothing.
template <class To, class From>
BasicPropVariant<To> CopyOf(const TaggedValue<From>& value)
{
    BasicPropVariant<To> copy;
    copy.vt = value.vt;
    copy.uhVal = value.uhVal;
    return copy;
}

} // namespace

std::wstring ToLibraryText(StringView text)
{
    // Wide as its characters are, the library keeps surrogate pairs: it writes 16 bits of each into a 7z
    // header, and into the key that it makes of a password.
    return {text.begin(), text.end()};
}

String FromLibraryText(std::wstring_view text)
{
    return NPlatform::FromWide(text);
}

NSevenZip::PropVariant ToLibraryValue(const PROPVARIANT& value, PROPID id)
{
    const auto text = value.Text();
    if (!text)
        return CopyOf<wchar_t>(value);
    return std::wstring_view(id == kpidPath ? ToLibraryPath(*text) : ToLibraryText(*text));
}

PropVariant FromLibraryValue(const NSevenZip::PROPVARIANT& value, PROPID id)
{
    const auto text = value.Text();
    if (!text)
        return CopyOf<WCHAR>(value);
    return StringView(id == kpidPath ? FromLibraryPath(*text) : FromLibraryText(*text));
}

NSevenZip::Bstr ToLibraryPassword(StringView password)
{
    return NSevenZip::Bstr(SecretText<wchar_t>(ToLibraryText(password)).View());
}

} // namespace NFramework
