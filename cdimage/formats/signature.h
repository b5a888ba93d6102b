// Telling the containers apart by their first and last bytes.
#pragma once

#include "cdimage/disc.h"

namespace NISO {

inline constexpr std::string_view kMdsSignature = "MEDIA DESCRIPTOR";
inline constexpr std::string_view kIszSignature = "IsZ!";

/// A file without a known signature is `CdImageType::Plain`. One that begins with ID3v2 tags is known by what
/// follows them; as only audio files carry them, one whose audio is of no kind known here is refused with
/// `UnknownAudioStatus`.
HRESULT SniffImageMagic(StringView path, CdImageType& type);

/// Whether the name of a file says that it holds sound of some kind.
bool IsNamedLikeAudio(StringView path);

/// The refusal of an audio file that holds no kind of sound known here, by the kind its name claims.
HRESULT UnknownAudioStatus(StringView path);

} // namespace NISO
