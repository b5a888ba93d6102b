// Windows programs, as far as it takes to find the archive that a self-extractor carries.
#pragma once

#include "tarvolo/status.h"
#include "tarvolo/types.h"

#include <functional>
#include <optional>

inline constexpr std::string_view kDosSignature = "MZ";

/// Fills the buffer from an offset of a file, with zeros for what lies beyond its end.
using PaddedRead = std::function<HRESULT(uint64_t offset, MutableByteView buffer)>;

/// Where the last section ends in a file of `fileSize` bytes that begins with `kDosSignature`. None when the
/// file is no program after all: its headers are not there, or not those of a program.
HRESULT FindOverlay(const PaddedRead& read, uint64_t fileSize, std::optional<uint32_t>& overlay);
