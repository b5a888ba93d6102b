#include "cdimage/isowriter/names.h"

#include "platform/path.h"
#include "platform/text.h"

#include <algorithm>

namespace NISO {
namespace {

constexpr size_t kLongestIsoName = 30;
constexpr size_t kShortExtension = 4; // With its '.'.
constexpr int kMostBumps = 30;

bool IsBarredFromNames(WCHAR character)
{
    return character == 0 || NPlatform::IsSeparator(character);
}

/// Readers take a ';' for the start of a version, and the rest for what they are in paths and patterns.
constexpr bool IsReservedInNames(WCHAR character)
{
    return character < u' ' || StringView(u"*/:;?\\").find(character) != StringView::npos;
}

/// At most that many code units, and never the first half of a pair without the second.
StringView Front(StringView text, size_t size)
{
    const bool splitsPair = size != 0 && size < text.size() && (text[size - 1] & 0xFC00) == 0xD800;
    return text.substr(0, size - splitsPair);
}

/// All from the first '.' on, cut short.
StringView ShortExtension(StringView name)
{
    return Front(name.substr(std::min(name.find(u'.'), name.size())), kShortExtension);
}

/// What stands before the first '.', cut so that it fits into `limit` together with `ending`; then `ending`.
String BaseWithEnding(StringView name, StringView ending, size_t limit)
{
    return String(Front(name.substr(0, name.find(u'.')), limit - ending.size())).append(ending);
}

String TruncateJolietName(StringView name)
{
    // The base leaves room for a whole extension, even where the name has a shorter one.
    const StringView extension = ShortExtension(name);
    const size_t baseLimit = kLongestJolietName - (extension.empty() ? 0 : kShortExtension);
    return BaseWithEnding(name, extension, baseLimit + extension.size());
}

void BumpJolietNameChar(String& name)
{
    const size_t size = name.size();
    const bool hasTwoLetterExtension = size > 5 && name[size - 3] == u'.';
    WCHAR& character = hasTwoLetterExtension ? name[size - 4] : name.back();
    do
        character = character == u'9' ? u'A' : character == u'z' || character == u'Z' ? u'0' : character + 1;
    while (IsReservedInNames(character));
}

constexpr WCHAR AsciiLower(WCHAR character)
{
    return character >= u'A' && character <= u'Z' ? character + (u'a' - u'A') : character;
}

constexpr WCHAR AsciiUpper(WCHAR character)
{
    return character >= u'a' && character <= u'z' ? character - (u'a' - u'A') : character;
}

} // namespace

bool IsUsableName(StringView name)
{
    return !name.empty() && name.size() < MAX_PATH && name != u"." && name != u".." &&
           std::ranges::none_of(name, IsBarredFromNames);
}

String WithoutReservedCharacters(String name)
{
    // A name of the single byte 1 would stand for ".." in a directory record; it becomes "_" here.
    std::ranges::replace_if(name, IsReservedInNames, u'_');
    // Half a pair is no character, as a byte of a name that is not UTF-8 arrives.
    for (size_t index = 0; index < name.size(); ++index) {
        const bool isHigh = (name[index] & 0xFC00) == 0xD800;
        const bool isLow = (name[index] & 0xFC00) == 0xDC00;
        if (isHigh && index + 1 < name.size() && (name[index + 1] & 0xFC00) == 0xDC00)
            ++index;
        else if (isHigh || isLow)
            name[index] = u'_';
    }
    return name;
}

String ShortenJolietName(String name, const std::unordered_set<StringView>& siblingNames)
{
    if (name.size() <= kLongestJolietName)
        return name;
    name = TruncateJolietName(name);
    for (int bumps = 0; bumps < kMostBumps && siblingNames.contains(name); ++bumps)
        BumpJolietNameChar(name);
    return name;
}

String NumberedJolietName(StringView name, size_t number)
{
    const String ending = NPlatform::FromUtf8("~" + std::to_string(number)).append(ShortExtension(name));
    return BaseWithEnding(name, ending, kLongestJolietName);
}

String FoldedName(String name)
{
    std::ranges::transform(name, name.begin(), AsciiLower);
    return name;
}

std::weak_ordering CompareFolded(StringView left, StringView right)
{
    return std::lexicographical_compare_three_way(
        left.begin(), left.end(), right.begin(), right.end(),
        [](WCHAR one, WCHAR other) { return AsciiLower(one) <=> AsciiLower(other); });
}

String MakeIsoName(StringView jolietName)
{
    String name = BaseWithEnding(jolietName, ShortExtension(jolietName), kLongestIsoName);
    std::ranges::transform(name, name.begin(), AsciiUpper);
    return name;
}

String NumberedIsoName(StringView isoName, size_t number)
{
    const String ending = NPlatform::FromUtf8("~" + std::to_string(number)).append(ShortExtension(isoName));
    return BaseWithEnding(isoName, ending, kLongestIsoName);
}

} // namespace NISO
