// Reading a small XML file. Entities of a document type are never expanded, and no other file is opened.
#pragma once

#include "tarvolo/types.h"

#include <map>

namespace NPlatform {

/// The texts of an element's children by their names; of two with one name, the first. `elementPath` leads
/// there from the document, with `/` between the names. Empty when the file is not XML or lacks the element.
std::map<std::string, String, std::less<>> ReadXmlChildTexts(StringView file, const char* elementPath);

} // namespace NPlatform
