/*
 * Turns the text of a VMDK descriptor into values, one line at a time. SplitLines cuts the text
 * into views, KindOfLine sorts each by its first word, and the caller then hands the line to the
 * parser for that kind. The parsers keep no state and answer through their out parameters, which
 * hold a result only on S_OK. The views point into the caller's text, so it must outlive them
 * unchanged; SetDescriptorCid depends on this to turn a view back into a position.
 */
#include "diskimage/vmdk/descriptor_text.h"

#include "diskimage/disk_image_base.h"
#include "diskimage/hex_text.h"
#include "platform/path.h"
#include "platform/text.h"

#include <algorithm>
#include <charconv>

using NPlatform::StartsWithNoCase;

namespace NVMDK {
namespace {

// A longer type counts as no type at all, and the descriptor is then illegal.
constexpr size_t kLongestCreateType = 30;
constexpr size_t kCidDigits = 8;
/// Far beyond any file, and yet its bytes can be counted without overflow.
constexpr uint64_t kLargestFileSector = uint64_t{1} << 48;

// A line only has to begin with one of these. None is the beginning of another, so their order
// does not matter; a new entry that breaks this must have the longer word first.
constexpr std::pair<std::string_view, LineKind> kLinePrefixes[] = {
    {"version", LineKind::Version},
    {"CID", LineKind::Cid},
    {"parentCID", LineKind::ParentCid},
    {"createType", LineKind::CreateType},
    {"parentFileNameHint", LineKind::ParentHint},
    {"NOACCESS", LineKind::NoAccessExtent},
    {"RW", LineKind::Extent},
    {"RDONLY", LineKind::Extent},
};

std::string_view SkipBlanks(std::string_view text)
{
    // Text of nothing but blanks gives npos, at which substr would throw; the minimum makes it an
    // empty view.
    return text.substr(std::min(text.find_first_not_of(" \t"), text.size()));
}

std::optional<std::string_view> ValueOf(std::string_view line)
{
    const size_t equals = line.find('=');
    // A line without an equals sign has no value, while "CID=" has an empty one.
    return equals == line.npos ? std::nullopt : std::optional(SkipBlanks(line.substr(equals + 1)));
}

/// What stands between the first two double quotes.
std::optional<std::string_view> QuotedText(std::string_view line, size_t longest)
{
    const size_t open = line.find('"');
    const size_t size = open == line.npos ? line.npos : line.substr(open + 1).find('"');
    // A missing quote leaves the size at npos, so this one comparison refuses both an unclosed
    // name and one that is too long.
    return size > longest ? std::nullopt : std::optional(line.substr(open + 1, size));
}

/// Takes blanks and a decimal number off the front. Without digits it is 0; one that is too large is nothing.
template <class Number>
std::optional<Number> TakeNumber(std::string_view& text)
{
    text = SkipBlanks(text);
    Number number = 0;
    // Without digits, from_chars stops where it began and leaves the 0. From " 63 FLAT" it takes
    // 63 and leaves " FLAT".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return error == std::errc::result_out_of_range ? std::nullopt : std::optional(number);
}

std::string_view LeadingHexDigits(std::string_view text)
{
    return text.substr(0, text.find_first_not_of("0123456789abcdefABCDEF"));
}

/// Of more than eight digits, the last eight count.
uint32_t ParseHex32(std::string_view text)
{
    std::string_view digits = LeadingHexDigits(text);
    // Of "1123456789", the first two digits go and 23456789 is left. Eight hex digits always fit
    // into 32 bits, so the conversion cannot overflow; no digits at all give 0.
    digits.remove_prefix(digits.size() - std::min(digits.size(), kCidDigits));
    uint32_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value, /*base=*/16);
    return value;
}

HRESULT ParseExtentKind(std::string_view text, ExtentKind& kind)
{
    // Only the beginning of the word is compared, so longer words that start with VMFS are refused
    // here too.
    if (StartsWithNoCase(text, "VMFS"))
        return ERR_VMDK_NOT_SUPPORT_PHYSICAL_DISK;
    if (StartsWithNoCase(text, "ZERO"))
        return ERR_VMDK_NOT_SUPPORT_TYPE;
    if (StartsWithNoCase(text, "FLAT"))
        kind = ExtentKind::Flat;
    else if (StartsWithNoCase(text, "SPARSE"))
        kind = ExtentKind::Sparse;
    else
        return ERR_VMDK_DESCRIPTOR_ILLEGAL;
    return S_OK;
}

} // namespace

std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (text = text.substr(0, text.find('\0')); !text.empty();) {
        lines.push_back(text.substr(0, text.find('\n')));
        // The last line may have no line feed, and the minimum then keeps the removal within the
        // text. "a\n\nb" gives "a", "" and "b"; a carriage return stays in its line.
        text.remove_prefix(std::min(lines.back().size() + 1, text.size()));
    }
    return lines;
}

LineKind KindOfLine(std::string_view line)
{
    for (const auto& [prefix, kind] : kLinePrefixes) {
        if (StartsWithNoCase(SkipBlanks(line), prefix))
            return kind;
    }
    return LineKind::Other;
}

HRESULT VmdkParseVersion(std::string_view line)
{
    auto value = ValueOf(line);
    if (!value)
        return E_FAIL;
    // A number too large for 32 bits is nothing, which differs from 1 and so is refused like any
    // other version.
    return TakeNumber<uint32_t>(*value) == 1u ? S_OK : ERR_VMDK_NOT_SUPPORT_VER;
}

HRESULT VmdkParseCid(std::string_view line, uint32_t& cid)
{
    const auto value = ValueOf(line);
    if (!value)
        return ERR_VMDK_DESCRIPTOR_ILLEGAL;
    cid = ParseHex32(*value);
    return S_OK;
}

HRESULT VmdkParseCreateType(std::string_view line, std::optional<ExtentKind>& kind)
{
    // Without a quoted type the text is empty, matches none of the names below and ends as
    // illegal.
    const std::string_view type = QuotedText(line, kLongestCreateType).value_or("");
    if (StartsWithNoCase(type, "vmfs"))
        return ERR_VMDK_NOT_SUPPORT_ESX;
    if (type == "fullDevice" || type == "partitionedDevice")
        return ERR_VMDK_NOT_SUPPORT_PHYSICAL_DISK;
    if (type == "streamOptimized")
        return ERR_VMDK_NOT_SUPPORT_OPTIMIZED;
    if (type == "monolithicSparse" || type == "twoGbMaxExtentSparse")
        kind = ExtentKind::Sparse;
    else if (type == "monolithicFlat" || type == "twoGbMaxExtentFlat")
        kind = ExtentKind::Flat;
    else
        return ERR_VMDK_DESCRIPTOR_ILLEGAL;
    return S_OK;
}

HRESULT VmdkParseExtentLine(std::string_view line, StringView descriptorPath, ExtentLine& extent)
{
    std::string_view rest = SkipBlanks(line);
    extent.readOnly = StartsWithNoCase(rest, "RDONLY");
    // KindOfLine must have called this an extent line: one of the two words is then sure to be
    // there to remove.
    rest.remove_prefix(std::string_view(extent.readOnly ? "RDONLY" : "RW").size());

    // A missing number and one that overflows both become 0, which no extent may have.
    extent.sectors = TakeNumber<uint64_t>(rest).value_or(0);
    if (extent.sectors == 0)
        return ERR_VMDK_DESCRIPTOR_ILLEGAL;
    if (extent.sectors > kLargestLayerSectors)
        return ERR_DISK_TOO_LARGE;
    RETURN_IF_FAILED(ParseExtentKind(SkipBlanks(rest), extent.kind));
    RETURN_IF_FAILED(VmdkParseQuotedPath(rest, descriptorPath, extent.path));
    if (extent.kind == ExtentKind::Sparse)
        return S_OK;

    // Drops everything up to the closing quote, which is there because the path was just parsed.
    // From FLAT "a.vmdk" 128 this leaves " 128".
    rest.remove_prefix(rest.find('"', rest.find('"') + 1) + 1);
    // A missing offset counts as 0, but one that overflows becomes the limit itself and fails the
    // test below.
    extent.fileSector = TakeNumber<uint64_t>(rest).value_or(kLargestFileSector);
    return extent.fileSector < kLargestFileSector ? S_OK : ERR_VMDK_DESCRIPTOR_ILLEGAL;
}

HRESULT VmdkParseQuotedPath(std::string_view line, StringView descriptorPath, String& path)
{
    const auto name = QuotedText(line, MAX_PATH);
    if (!name)
        return ERR_VMDK_DESCRIPTOR_ILLEGAL;
    if (name->empty())
        return E_FAIL;
    path = NPlatform::FromAnsi(*name);
    if (NPlatform::IsAbsolutePath(path))
        return S_OK;
    if (path == u"." || path == u"..")
        return ERR_VMDK_DESCRIPTOR_ILLEGAL;
    path.insert(0, NPlatform::FolderOf(descriptorPath));
    return S_OK;
}

HRESULT SetDescriptorCid(std::string& text, uint32_t oldCid, uint32_t newCid)
{
    std::optional<std::string_view> value;
    for (const std::string_view line : SplitLines(text)) {
        // The last CID line decides, just as a later one overwrites an earlier one when the chain
        // is opened.
        if (KindOfLine(line) == LineKind::Cid)
            value = ValueOf(line);
    }
    if (!value || ParseHex32(*value) != oldCid)
        return E_FAIL;
    const size_t width = LeadingHexDigits(*value).size();
    // The position comes from the view before the text changes; afterwards the view is no longer
    // valid. Only the digits are replaced: "CID=ab12" has a width of 4 and gets eight digits,
    // while a value of ten digits keeps ten.
    text.replace(static_cast<size_t>(value->data() - text.data()), width,
                 HexText(newCid, std::max(width, kCidDigits)));
    return S_OK;
}

} // namespace NVMDK
