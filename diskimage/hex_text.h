// Identifiers as the images' files and names spell them: in lower-case hexadecimal.
#pragma once

#include "tarvolo/types.h"

/// Padded with zeros to at least that many digits.
std::string HexText(uint32_t value, size_t digits);

/// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"
std::string GuidText(const GUID& guid);
