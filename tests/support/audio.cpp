#include "support/audio.h"

#include "frame/endian.h"
#include "support/data.h"

#include <cmath>

namespace NTest {

Bytes Tones(size_t sampleCount, uint64_t seed)
{
    Bytes samples = RandomBytes(sampleCount * 4, seed);
    uint8_t* value = samples.data();
    for (size_t index = 0; index < sampleCount * 2; ++index, value += 2) {
        const double phase = static_cast<double>(index) * (index % 2 == 0 ? 0.031 : 0.017);
        const int level = static_cast<int>(20'000 * std::sin(phase)) + value[0];
        value[0] = static_cast<uint8_t>(level);
        value[1] = static_cast<uint8_t>(level >> 8);
    }
    return samples;
}

Bytes WavFile(ByteView samples, ByteView otherChunks, uint16_t channels, uint16_t bits, uint32_t rate)
{
    const uint16_t sampleSize = channels * bits / 8;
    Bytes file = ToBytes("RIFF");
    Append(file, Le32(36 + otherChunks.size() + samples.size()));
    Append(file, ToBytes("WAVEfmt "));
    Append(file, Le32(16));
    Append(file, std::array<Le16, 2>{1, channels});
    Append(file, std::array<Le32, 2>{rate, rate * sampleSize});
    Append(file, std::array<Le16, 2>{sampleSize, bits});
    Append(file, otherChunks);
    Append(file, ToBytes("data"));
    Append(file, Le32(samples.size()));
    Append(file, samples);
    return file;
}

Path WriteAudio(const Path& path, ByteView wavFile, const Command& encoderOptions)
{
    if (path.extension() == ".wav")
        return WriteFile(path, wavFile);
    const TempFolder folder;
    Command command = path.extension() == ".flac" ? Command{"flac", "-f"} : Command{"wavpack", "-y"};
    command.insert(command.end(), encoderOptions.begin(), encoderOptions.end());
    command.insert(command.end(), {WriteFile(folder / "sound.wav", wavFile), "-o", path});
    MustRun(command);
    return path;
}

Bytes SawtoothApe()
{
    return ReadFile(SourceFolder() / "tests/cdimage/sawtooth.ape");
}

Bytes SawtoothSamples()
{
    // The channels differ only in the last frame, which keeps the file small.
    constexpr int kSamplesPerFrame = 73'728;
    std::vector<int16_t> values;
    for (int index = 0; index < 152'000; ++index) {
        const int left = index % 50'001 - 25'000;
        values.push_back(left);
        values.push_back(index < 2 * kSamplesPerFrame ? left : 1000 - index % 3001);
    }
    Bytes samples;
    Append(samples, values);
    return samples;
}

Bytes ApeTag(const std::vector<std::pair<std::string, Bytes>>& items)
{
    Bytes body;
    for (const auto& [key, value] : items) {
        Append(body, std::array<Le32, 2>{value.size(), 0});
        Append(body, key + '\0');
        Append(body, value);
    }
    Bytes tag;
    const auto appendBorder = [&](uint32_t flags) {
        Append(tag, ToBytes("APETAGEX"));
        Append(tag, std::array<Le32, 6>{2000, body.size() + 32, items.size(), flags, 0, 0});
    };
    appendBorder(0xA000'0000);
    Append(tag, body);
    appendBorder(0x8000'0000);
    return tag;
}

} // namespace NTest
