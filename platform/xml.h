// Reading a small XML file, in the encoding that it declares. Entities of a document type are never expanded,
// and no other file is opened.
#pragma once

#include "tarvolo/types.h"

#include <map>

namespace NPlatform {

/// A file of settings or texts is a few kilobytes. This leaves room for a hundred times as much, while a file
/// that was never meant to be read costs a few milliseconds and megabytes. A larger one is not read.
inline constexpr uint64_t kLargestXmlFile = MiB;

/// The texts of an element's children by their names; of two with one name, the first. `elementPath` leads
/// there from the document, with `/` between the names. Empty when the file is not XML, lacks the element, is
/// not a regular file or is too large, or when the system cannot convert the encoding that it declares.
std::map<std::string, String, std::less<>> ReadXmlChildTexts(StringView file, const char* elementPath);

} // namespace NPlatform
