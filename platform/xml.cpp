#include "platform/xml.h"

#include "platform/path.h"
#include "platform/text.h"

#include <pugixml.hpp>

namespace NPlatform {
namespace {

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
    pugi::xml_document document;
    if (document.load_file(ToNativePath(file).c_str())) {
        for (const pugi::xml_node child : document.first_element_by_path(elementPath).children())
            texts.try_emplace(child.name(), TrimmedTextOf(child));
    }
    return texts;
}

} // namespace NPlatform
