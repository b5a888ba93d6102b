// The APEv2 tag at the end of an APE or WavPack file: a header, items of a key and a value, and a footer.
#pragma once

#include "cdimage/toc.h"
#include "frame/bytes.h"
#include "frame/endian.h"

#include <array>

namespace NISO {

/// The header and the footer of a tag, which differ in their flags.
struct ApeTagBorder {
    static constexpr uint32_t kIsHeader = 1U << 29;

    std::array<char, 8> signature;
    Le32 version;
    Le32 tagSize; ///< Of the items and the footer.
    Le32 itemCount;
    Le32 flags;
    Le64 reserved;

    bool IsValid() const { return FieldText(signature) == "APETAGEX"; }
    bool IsHeader() const { return IsValid() && (flags & kIsHeader) != 0; }
};
static_assert(sizeof(ApeTagBorder) == 32);

/// Whether the file's tag has a "Cuesheet" item, its key in any case, that could be parsed into `toc`.
bool ReadApeTagCuesheet(StringView path, Toc& toc);

} // namespace NISO
