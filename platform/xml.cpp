#include "platform/xml.h"

#include "platform/file.h"
#include "platform/path.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include <iconv.h>
#include <pugixml.hpp>
#include <sys/stat.h>

namespace NPlatform {
namespace {

constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";

/// The whole of a regular file that is no larger than `kLargestXmlFile`. A pipe or a device, which might
/// never end, is not read at all.
std::optional<std::string> ReadDocument(StringView path)
{
    File file;
    uint64_t size = 0;
    struct stat status {};
    if (Failed(file.Open(path)) || fstat(file.NativeHandle(), &status) != 0 || !S_ISREG(status.st_mode) ||
        Failed(file.GetSize(size)) || size > kLargestXmlFile)
        return std::nullopt;

    // One byte more than it had shows a file that is still being written, whose end is not known yet.
    std::string contents(size + 1, '\0');
    size_t done = 0;
    if (Failed(file.ReadAt(0, {reinterpret_cast<uint8_t*>(contents.data()), contents.size()}, done)) ||
        done > size)
        return std::nullopt;
    contents.resize(done);
    return contents;
}

/// The encoding that an XML declaration at the very start names: empty when it names none, nothing when
/// the declaration breaks the rules.
std::optional<std::string_view> DeclaredEncoding(std::string_view document)
{
    constexpr std::string_view kStart = "<?xml";
    constexpr std::string_view kKey = "encoding";
    constexpr std::string_view kBlanks = " \t\r\n";
    if (!document.starts_with(kStart) || document.size() == kStart.size() ||
        kBlanks.find(document[kStart.size()]) == std::string_view::npos)
        return std::string_view{};
    const size_t declarationEnd = document.find("?>");
    if (declarationEnd == std::string_view::npos)
        return std::nullopt;
    const std::string_view declaration = document.substr(0, declarationEnd);
    size_t at = declaration.find(kKey);
    if (at == std::string_view::npos)
        return std::string_view{};
    at = declaration.find_first_not_of(kBlanks, at + kKey.size());
    if (at == std::string_view::npos || declaration[at] != '=')
        return std::nullopt;
    at = declaration.find_first_not_of(kBlanks, at + 1);
    if (at == std::string_view::npos || (declaration[at] != '"' && declaration[at] != '\''))
        return std::nullopt;
    const size_t end = declaration.find(declaration[at], at + 1);
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view name = declaration.substr(at + 1, end - at - 1);

    // A letter, then letters, digits, '.', '_' and '-': nothing that the converter could take for options.
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const bool valid = !name.empty() && isLetter(name.front()) && std::ranges::all_of(name, [&](char c) {
        return isLetter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    });
    return valid ? std::optional(name) : std::nullopt;
}

/// Whether a document whose markup has been read as ASCII must be converted from the encoding it declares.
bool NeedsConversion(std::string_view encoding)
{
    // A name of UTF-16 or UTF-32 on such bytes is a mistake; the file is then taken for UTF-8, as it is when
    // nothing is declared.
    for (const std::string_view wide :
         {"UTF-16", "UTF16", "UTF-32", "UTF32", "UCS-2", "UCS2", "UCS-4", "UCS4"})
        if (StartsWithNoCase(encoding, wide))
            return false;
    return !encoding.empty() && !EqualsNoCase(encoding, "UTF-8") && !EqualsNoCase(encoding, "UTF8");
}

struct ConverterCloser {
    void operator()(void* converter) const { iconv_close(converter); }
};

/// Bytes that cannot be converted become U+FFFD, as they do in UTF-8 text. Nothing when the system does
/// not know the encoding.
std::optional<std::string> ConvertToUtf8(std::string_view text, const std::string& encoding)
{
    const iconv_t opened = iconv_open("UTF-8", encoding.c_str());
    if (opened == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    const std::unique_ptr<void, ConverterCloser> converter(opened);

    std::string converted(text.size() * 2 + kUtf8Replacement.size(), '\0');
    size_t written = 0;
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    // The last round, with no input, ends a shift state.
    for (bool done = false; !done;) {
        const bool flushing = inLeft == 0;
        char* out = converted.data() + written;
        size_t outLeft = converted.size() - written;
        const bool failed = iconv(converter.get(), flushing ? nullptr : &in, &inLeft, &out, &outLeft) ==
                            static_cast<size_t>(-1);
        const int error = errno;
        written = converted.size() - outLeft;
        if (!failed) {
            done = flushing;
            continue;
        }
        if (error == E2BIG || converted.size() - written < kUtf8Replacement.size())
            converted.resize(converted.size() * 2);
        if (error != E2BIG) {
            // A byte that is invalid is passed over; a character that the end cuts off ends the text.
            converted.replace(written, kUtf8Replacement.size(), kUtf8Replacement);
            written += kUtf8Replacement.size();
            const size_t skipped = error == EILSEQ ? std::min<size_t>(inLeft, 1) : inLeft;
            in += skipped;
            inLeft -= skipped;
            done = flushing;
        }
    }
    converted.resize(written);
    return converted;
}

/// Gathers all the text below a node.
struct TextGatherer : pugi::xml_tree_walker {
    std::string text;

    bool for_each(pugi::xml_node& node) override
    {
        text += node.value();
        return true;
    }
};

String TrimmedTextOf(pugi::xml_node element)
{
    constexpr std::string_view kBlanks = " \t\r\n";
    TextGatherer gatherer;
    element.traverse(gatherer);
    std::string& text = gatherer.text;
    text.erase(text.find_last_not_of(kBlanks) + 1);
    text.erase(0, text.find_first_not_of(kBlanks));
    return FromUtf8(text);
}

} // namespace

std::map<std::string, String, std::less<>> ReadXmlChildTexts(StringView file, const char* elementPath)
{
    std::map<std::string, String, std::less<>> texts;
    std::optional<std::string> document = ReadDocument(file);
    // The parser tells byte order marks and UTF-16 by the first bytes. Where they are ASCII, the declaration
    // names the encoding.
    pugi::xml_encoding encoding = pugi::encoding_auto;
    if (document && document->starts_with("<?xml")) {
        encoding = pugi::encoding_utf8;
        const std::optional<std::string_view> declared = DeclaredEncoding(*document);
        if (!declared)
            document.reset();
        else if (NeedsConversion(*declared))
            document = ConvertToUtf8(*document, std::string(*declared));
    }
    if (!document)
        return texts;

    pugi::xml_document parsed;
    if (parsed.load_buffer_inplace(document->data(), document->size(), pugi::parse_default, encoding)) {
        for (const pugi::xml_node child : parsed.first_element_by_path(elementPath).children())
            texts.try_emplace(child.name(), TrimmedTextOf(child));
    }
    return texts;
}

} // namespace NPlatform
