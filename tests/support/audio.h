// Sound, and the audio files that other people's encoders make of it.
#pragma once

#include "support/programs.h"

namespace NTest {

/// CD-DA bytes of two tones with some noise, in which no stretch repeats.
Bytes Tones(size_t sampleCount, uint64_t seed = 1);

/// A WAV file. Its header has 44 bytes, and then those of `otherChunks`.
Bytes WavFile(ByteView samples, ByteView otherChunks = {}, uint16_t channels = 2, uint16_t bits = 16,
              uint32_t rate = 44'100);

/// Writes a ".wav" file as it is, or has `flac` or `wavpack` encode it, as the path's extension says.
Path WriteAudio(const Path& path, ByteView wavFile, const Command& encoderOptions = {});

/// An APE file of three frames, made once by `jmac.jar c2000`, and the samples that went into it.
Bytes SawtoothApe();
Bytes SawtoothSamples();

/// An APEv2 tag, for the end of a file.
Bytes ApeTag(const std::vector<std::pair<std::string, Bytes>>& items);

} // namespace NTest
