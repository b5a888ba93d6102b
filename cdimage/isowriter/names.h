// The two names of a file in an image. The Joliet name is the file's own, shortened if need be; the ISO 9660
// name is made from it for readers that know nothing else, and is numbered where a sibling's is the same.
#pragma once

#include "tarvolo/types.h"

#include <compare>
#include <unordered_set>

namespace NISO {

inline constexpr size_t kLongestJolietName = 65;

/// Whether a reader would take it for the name of one file, and not for a path or a way up.
bool IsUsableName(StringView name);

/// With `_` for each character that readers do not take as a part of a name, and for each half of a pair of
/// code units that stands alone, which is no character at all.
String WithoutReservedCharacters(String name);

/// A name that is too long is cut, and then changed in one character for as long as a sibling has it. After
/// 30 changes it is left as it is, although it may still be taken.
String ShortenJolietName(String name, const std::unordered_set<StringView>& siblingNames);

/// The name with "~" and the number at the end of its base, and no longer than a Joliet name may be.
String NumberedJolietName(StringView name, size_t number);

/// With a to z for A to Z. No other letter has a case here.
String FoldedName(String name);
std::weak_ordering CompareFolded(StringView left, StringView right);

/// In capitals and of at most 30 characters, of which at most 3 follow the first '.'.
String MakeIsoName(StringView jolietName);

/// The ISO 9660 name with "~" and the number at the end of its base, and no longer than such a name may be.
String NumberedIsoName(StringView isoName, size_t number);

} // namespace NISO
