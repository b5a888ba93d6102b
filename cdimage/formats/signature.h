// Telling the containers apart by their first and last bytes.
#pragma once

#include "cdimage/disc.h"

namespace NISO {

inline constexpr std::string_view kMdsSignature = "MEDIA DESCRIPTOR";
inline constexpr std::string_view kIszSignature = "IsZ!";

/// A file without a known signature is `CdImageType::Plain`. One that begins with sound of a kind that is not
/// read, or with ID3v2 tags (which only audio files carry) and then anything but audio known here, is refused
/// with the status that names its kind.
HRESULT SniffImageMagic(StringView path, CdImageType& type);

/// Whether the name of a file says that it holds sound of some kind.
bool IsNamedLikeAudio(StringView path);

} // namespace NISO
