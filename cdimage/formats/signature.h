// Telling the containers apart by their first and last bytes.
#pragma once

#include "cdimage/disc.h"

namespace NISO {

inline constexpr std::string_view kMdsSignature = "MEDIA DESCRIPTOR";
inline constexpr std::string_view kIszSignature = "IsZ!";

/// A file without a known signature is `CdImageType::Plain`.
HRESULT SniffImageMagic(StringView path, CdImageType& type);

} // namespace NISO
