// WAV files: a RIFF header, then chunks. "fmt " says how the samples are stored, and "data" holds them, which
// must then be just as a CD holds them.

#include "cdimage/audio/codecs.h"

#include "cdimage/audio/decoder.h"
#include "frame/blocks.h"
#include "frame/endian.h"

#include <algorithm>

namespace NISO {
namespace {

struct ChunkHeader {
    std::array<char, 4> id;
    Le32 bodySize;
};

struct RiffHeader {
    ChunkHeader chunk;
    std::array<char, 4> form;
};
static_assert(sizeof(RiffHeader) == 12);

/// The body of "fmt ", as far as every kind of WAV file has it.
struct WaveFormat {
    Le16 formatTag;
    Le16 channels;
    Le32 sampleRate;
    Le32 bytesPerSecond;
    Le16 blockAlign;
    Le16 bitsPerSample;
};
static_assert(sizeof(WaveFormat) == 16);

/// What follows when the tag is `kExtensibleFormat`, as programs write it for more than 16 bits or 2
/// channels.
struct WaveFormatExtensible {
    WaveFormat base;
    Le16 extraSize;
    Le16 validBitsPerSample;
    Le32 channelMask;
    std::array<uint8_t, 16> subFormat;
};
static_assert(sizeof(WaveFormatExtensible) == 40);

constexpr uint16_t kPcmFormat = 1;
constexpr uint16_t kExtensibleFormat = 0xFFFE;
/// The sub-format GUID of PCM, as it is stored.
constexpr std::array<uint8_t, 16> kPcmSubFormat{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

/// An RF64 or BW64 file, which may be larger than 4 GiB, puts its sizes into "ds64", the first chunk.
struct LongSizes {
    Le64 riff;
    Le64 data;
};
constexpr uint32_t kSizeElsewhere = 0xFFFF'FFFF;

constexpr uint64_t kChunkAlignment = 2;
/// Files have a handful. Without a limit, one full of zeros would be read eight bytes at a time.
constexpr int kMostChunks = 1000;

struct Range {
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct WaveChunks {
    std::optional<Range> format;
    Range samples; ///< Empty when there is no "data".
    bool hasData = false;
};

bool LooksLikeChunkId(ByteSource& file, uint64_t offset)
{
    std::array<char, 4> id{};
    return Succeeded(file.ReadExactAt(offset, MutableBytesOf(id))) &&
           std::ranges::all_of(id, [](char letter) { return letter >= ' ' && letter <= '~'; });
}

/// A chunk of odd size is followed by a pad byte, which some programs leave out.
uint64_t NextChunk(ByteSource& file, uint64_t bodyOffset, uint32_t bodySize)
{
    const uint64_t padded = bodyOffset + RoundUp(bodySize, kChunkAlignment);
    const uint64_t unpadded = bodyOffset + bodySize;
    if (padded != unpadded && !LooksLikeChunkId(file, padded) && LooksLikeChunkId(file, unpadded))
        return unpadded;
    return padded;
}

HRESULT FindChunks(ByteSource& file, WaveChunks& chunks)
{
    LongSizes longSizes{};
    RiffHeader riff{};
    RETURN_IF_FAILED(file.ReadExactAt(0, MutableBytesOf(riff)));
    uint64_t offset = sizeof riff;
    for (int count = 0; count < kMostChunks && FitsWithin(offset, sizeof(ChunkHeader), file.Size()) &&
                        !(chunks.format && chunks.hasData);
         ++count) {
        ChunkHeader chunk{};
        RETURN_IF_FAILED(file.ReadExactAt(offset, MutableBytesOf(chunk)));
        const uint64_t body = offset + sizeof chunk;
        const uint64_t rest = file.Size() - body;
        if (FieldText(chunk.id) == "fmt " && !chunks.format) {
            chunks.format = Range{body, std::min<uint64_t>(chunk.bodySize, rest)};
        } else if (FieldText(chunk.id) == "ds64" && chunk.bodySize >= sizeof(LongSizes)) {
            RETURN_IF_FAILED(file.ReadExactAt(body, MutableBytesOf(longSizes)));
        } else if (FieldText(chunk.id) == "data" && !chunks.hasData) {
            // A program that writes to a pipe leaves the sizes zero, or too large.
            const bool isUnfinished =
                chunk.bodySize == 0 && sizeof(ChunkHeader) + riff.chunk.bodySize <= body;
            const uint64_t size =
                chunk.bodySize == kSizeElsewhere ? uint64_t{longSizes.data} : uint64_t{chunk.bodySize};
            chunks.samples = {body, isUnfinished ? rest : std::min(size, rest)};
            chunks.hasData = true;
            if (isUnfinished)
                break;
        }
        offset = NextChunk(file, body, chunk.bodySize);
    }
    return S_OK;
}

bool IsCdAudio(const WaveFormatExtensible& format, uint64_t formatSize)
{
    const WaveFormat& base = format.base;
    const bool isPcm =
        base.formatTag == kPcmFormat || (base.formatTag == kExtensibleFormat && formatSize >= sizeof format &&
                                         format.subFormat == kPcmSubFormat);
    return isPcm && base.channels == StereoSample::kChannels &&
           base.bitsPerSample == StereoSample::kBitsPerChannel &&
           base.sampleRate == StereoSample::kSampleRate;
}

/// Samples of any other shape would play as noise, or at another speed.
HRESULT CheckFormat(ByteSource& file, const WaveChunks& chunks)
{
    if (chunks.samples.size == 0)
        return S_OK;
    if (!chunks.format || chunks.format->size < sizeof(WaveFormat))
        return ERR_IMAGE_WAV_NOT_SUPPORT;
    WaveFormatExtensible format{};
    const uint64_t size = std::min<uint64_t>(chunks.format->size, sizeof format);
    RETURN_IF_FAILED(file.ReadExactAt(chunks.format->offset, MutableBytesOf(format).first(size)));
    return IsCdAudio(format, chunks.format->size) ? S_OK : ERR_IMAGE_WAV_NOT_SUPPORT;
}

} // namespace

HRESULT OpenWavImage(StringView path, SourcePtr& samples)
{
    SourcePtr file;
    RETURN_IF_FAILED(OpenAudioFileSource(path, file));
    WaveChunks chunks;
    RETURN_IF_FAILED(FindChunks(*file, chunks));
    RETURN_IF_FAILED(CheckFormat(*file, chunks));
    samples = SliceSource(std::move(file), chunks.samples.offset, chunks.samples.size);
    return S_OK;
}

} // namespace NISO
