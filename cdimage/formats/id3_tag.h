// ID3v2 tags, which taggers put in front of audio files of every kind, and APEv2 tags, which some put there
// too. The audio follows them unchanged, so a file is known by what comes after its tags.
#pragma once

#include "cdimage/source.h"

namespace NISO {

/// The bytes that the tags at the start of a file take: 0 when it has none. Tags that claim to reach beyond
/// the end take the whole file.
uint64_t LeadingTagsSize(ByteSource& file);

/// A local audio file without the tags in front of it.
HRESULT OpenAudioFileSource(StringView path, SourcePtr& source);

} // namespace NISO
