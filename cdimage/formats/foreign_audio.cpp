/*
 * Recognises sound that cannot be used and gives each kind its own error. `ForeignAudioStatus`
 * looks at the first 32 bytes from a given start: fixed marks first, then chunked containers, then
 * streams of frames, which have no mark and need a look at what follows the first frame.
 * `ForeignAudioStatusByName` reads no bytes and goes by the sheet's word and the extension. A
 * refusal is a failure status, so the first one found is passed straight up.
 */
#include "cdimage/formats/foreign_audio.h"

#include "platform/path.h"
#include "platform/text.h"

#include <array>

namespace NISO {
namespace {

using Head = std::array<uint8_t, 32>;

// `offset + size` must stay within the 32 bytes of the head. The furthest use here ends at 12.
std::string_view TextAt(const Head& head, size_t offset, size_t size)
{
    return TextOf(ByteView(head).subspan(offset, size));
}

/// Kinds known by the bytes that they begin with, at an offset.
struct Mark {
    size_t offset;
    std::string_view bytes;
    HRESULT status;
};

constexpr std::string_view kWave64Guid{"riff\x2E\x91\xCF\x11", 8};
constexpr std::string_view kMatroska{"\x1A\x45\xDF\xA3", 4};
constexpr std::string_view kAsfGuid{"\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8};

constexpr std::array<Mark, 13> kMarks{{
    {0, "OggS", ERR_IMAGE_OGG_NOT_SUPPORT},
    {0, kMatroska, ERR_IMAGE_MATROSKA_NOT_SUPPORT},
    {0, ".snd", ERR_IMAGE_AU_NOT_SUPPORT},
    {0, "caff", ERR_IMAGE_CAF_NOT_SUPPORT},
    {0, kWave64Guid, ERR_IMAGE_W64_NOT_SUPPORT},
    {0, kAsfGuid, ERR_IMAGE_ASF_NOT_SUPPORT},
    {4, "ftyp", ERR_IMAGE_MP4_NOT_SUPPORT},
    // Musepack, True Audio, DSD and AMR.
    {0, "MPCK", ERR_IMAGE_AUDIO_NOT_SUPPORT},
    {0, "MP+", ERR_IMAGE_AUDIO_NOT_SUPPORT},
    {0, "TTA1", ERR_IMAGE_AUDIO_NOT_SUPPORT},
    {0, "DSD ", ERR_IMAGE_AUDIO_NOT_SUPPORT},
    {0, "#!AMR", ERR_IMAGE_AUDIO_NOT_SUPPORT},
    {0, "FRM8", ERR_IMAGE_AUDIO_NOT_SUPPORT},
}};

/// "FORM" holds AIFF and AIFF-C; "RIFF" holds WAV, which is known elsewhere, and other things.
HRESULT StatusOfChunkedFile(const Head& head)
{
    const std::string_view form = TextAt(head, 8, 4);
    // A FORM file is refused only as AIFF or AIFC and otherwise goes on to the frame test, while a
    // RIFF file is refused whatever its form.
    if (TextAt(head, 0, 4) == "FORM")
        return form == "AIFF" || form == "AIFC" ? ERR_IMAGE_AIFF_NOT_SUPPORT : S_OK;
    const std::string_view riff = TextAt(head, 0, 4);
    if (riff == "RIFF" || riff == "RIFX" || riff == "RF64" || riff == "BW64")
        return form == "WAVE" ? ERR_IMAGE_WAV_NOT_SUPPORT : ERR_IMAGE_RIFF_NOT_SUPPORT;
    return S_OK;
}

// Streams of frames, each of which says how long it is.

struct Frame {
    // The `size` leads to the next frame. Two frames count as one stream only if both `kind` and
    // `shape` agree.
    HRESULT kind;
    uint32_t size;
    uint32_t shape; ///< What the next frame of the stream has in common with this one.
};

/// MPEG-1, 2 and 2.5 audio of layers I to III.
std::optional<Frame> MpegAudioFrame(const Head& head)
{
    static constexpr std::array<std::array<uint16_t, 15>, 5> kBitRates{{
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // MPEG-1, layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // MPEG-1, layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // MPEG-1, layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // MPEG-2, layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // MPEG-2, layers II and III
    }};
    static constexpr std::array<uint32_t, 3> kSampleRates{44'100, 48'000, 32'000};

    const uint32_t version = head[1] >> 3 & 3; // 0: 2.5, 2: 2, 3: 1.
    const uint32_t layer = 4 - (head[1] >> 1 & 3);
    const uint32_t bitRateIndex = head[2] >> 4;
    const uint32_t rateIndex = head[2] >> 2 & 3;
    // Beyond the sync bits, this keeps the table lookups in range: bit rate index 15 and sample
    // rate index 3 have no entry, and index 0 names no bit rate from which a size could be worked
    // out.
    if (head[0] != 0xFF || (head[1] & 0xE0) != 0xE0 || version == 1 || layer == 4 || bitRateIndex == 0 ||
        bitRateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    const bool isFirst = version == 3;
    const uint32_t bitRate = kBitRates[isFirst ? layer - 1 : layer == 1 ? 3 : 4][bitRateIndex] * 1000;
    // The table holds the MPEG-1 rates; MPEG-2 halves them and 2.5 quarters them, so 44100 becomes
    // 22050 or 11025.
    const uint32_t rate = kSampleRates[rateIndex] >> (isFirst ? 0 : version == 2 ? 1 : 2);
    const uint32_t padding = head[2] >> 1 & 1;
    const uint32_t size = layer == 1               ? (12 * bitRate / rate + padding) * 4
                          : layer == 3 && !isFirst ? 72 * bitRate / rate + padding
                                                   : 144 * bitRate / rate + padding;
    // Bit rate and padding stay out of the shape, since they may change from frame to frame within
    // one stream.
    return Frame{ERR_IMAGE_MPEG_AUDIO_NOT_SUPPORT, size, uint32_t{head[1]} << 8 | (head[2] & 0x0C)};
}

/// AAC in ADTS frames.
std::optional<Frame> AdtsFrame(const Head& head)
{
    constexpr uint32_t kHeaderSize = 7;
    // Thirteen bits spread over three bytes: 2, 8 and 3. With 0, 0x2E and 0x60 in them, the size
    // is 46 * 8 + 3 = 371, header included.
    const uint32_t size = (head[3] & 3) << 11 | head[4] << 3 | head[5] >> 5;
    // The lower limit on the size matters: a frame of size 0 would be its own successor and
    // confirm itself.
    if (head[0] != 0xFF || (head[1] & 0xF6) != 0xF0 || (head[2] >> 2 & 0xF) > 12 || size < kHeaderSize)
        return std::nullopt;
    return Frame{ERR_IMAGE_MPEG_AUDIO_NOT_SUPPORT, size, uint32_t{head[1]} << 8 | (head[2] & 0xFC)};
}

/// AC-3, and E-AC-3, whose frames say their size themselves.
std::optional<Frame> Ac3Frame(const Head& head)
{
    static constexpr std::array<uint16_t, 19> kBitRates{32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                                        192, 224, 256, 320, 384, 448, 512, 576, 640};
    if (head[0] != 0x0B || head[1] != 0x77)
        return std::nullopt;
    const uint32_t streamId = head[5] >> 3;
    // Stream ids 11 to 16 mark E-AC-3, which stores its length in words less one: 0x2FF means 768
    // words, or 1536 bytes. Ids up to 10 take their size from the table.
    if (streamId > 10 && streamId <= 16) {
        const uint32_t words = ((head[2] & 7) << 8 | head[3]) + 1;
        return Frame{ERR_IMAGE_AC3_NOT_SUPPORT, words * 2, streamId};
    }
    const uint32_t rateCode = head[4] >> 6;
    const uint32_t sizeCode = head[4] & 0x3F;
    // Each bit rate has two codes, so 38 and above would index past the 19 entries; rate code 3
    // would do so in `words`.
    if (streamId > 10 || rateCode == 3 || sizeCode >= 2 * kBitRates.size())
        return std::nullopt;
    const uint32_t bitRate = kBitRates[sizeCode / 2];
    // Words of 16 bits at 48, 44.1 and 32 kHz; at 44.1 kHz the odd codes add one.
    const std::array<uint32_t, 3> words{2 * bitRate, 320 * bitRate / 147 + (sizeCode & 1), 3 * bitRate};
    // Size code 17 means 128 kbit/s: 256 words at 48 kHz, 278 + 1 at 44.1 kHz and 384 at 32 kHz,
    // which makes 512, 558 or 768 bytes.
    return Frame{ERR_IMAGE_AC3_NOT_SUPPORT, words[rateCode] * 2, rateCode << 8 | streamId};
}

std::optional<Frame> FrameAt(const Head& head)
{
    // The order does not affect the result: MPEG audio needs layer bits that are not zero, ADTS
    // needs them zero, and AC-3 starts with another byte.
    for (const auto parse : {MpegAudioFrame, AdtsFrame, Ac3Frame}) {
        if (const auto frame = parse(head))
            return frame;
    }
    return std::nullopt;
}

HRESULT StatusOfFrames(ByteSource& file, uint64_t start, const Head& head)
{
    const auto first = FrameAt(head);
    if (!first)
        return S_OK;
    const uint64_t next = start + first->size;
    // A frame that ends exactly with the file is enough by itself, as nothing can follow it. One
    // that reaches beyond the end, or whose successor cannot be read, is not taken for sound.
    if (next == file.Size())
        return first->kind;
    Head following{};
    if (next > file.Size() || Failed(file.ReadPaddedAt(next, following)))
        return S_OK;
    const auto second = FrameAt(following);
    return second && second->kind == first->kind && second->shape == first->shape ? first->kind : S_OK;
}

} // namespace

HRESULT ForeignAudioStatus(ByteSource& file, uint64_t start)
{
    Head head{};
    // A failed read is returned as it is, so a caller can get an error here that is not a refusal.
    RETURN_IF_FAILED(file.ReadPaddedAt(start, head));
    for (const auto& [offset, bytes, status] : kMarks) {
        if (TextAt(head, offset, bytes.size()) == bytes)
            return status;
    }
    RETURN_IF_FAILED(StatusOfChunkedFile(head));
    return StatusOfFrames(file, start, head);
}

HRESULT ForeignAudioStatusByName(StringView path, StringView sheetType)
{
    // The sheet's word wins over the extension: "MP3" with a name in ".wav" is refused as MPEG
    // audio. No path through this function returns S_OK; an unknown extension gets the general
    // error.
    if (NPlatform::EqualsNoCase(sheetType, u"MP3"))
        return ERR_IMAGE_MPEG_AUDIO_NOT_SUPPORT;
    if (NPlatform::EqualsNoCase(sheetType, u"AIFF"))
        return ERR_IMAGE_AIFF_NOT_SUPPORT;
    constexpr std::pair<StringView, HRESULT> kKinds[] = {
        {u".ape", ERR_IMAGE_APE_NOT_SUPPORT},        {u".flac", ERR_IMAGE_FLAC_NOT_SUPPORT},
        {u".wv", ERR_IMAGE_WV_NOT_SUPPORT},          {u".wav", ERR_IMAGE_WAV_NOT_SUPPORT},
        {u".mp3", ERR_IMAGE_MPEG_AUDIO_NOT_SUPPORT}, {u".mp2", ERR_IMAGE_MPEG_AUDIO_NOT_SUPPORT},
        {u".mpa", ERR_IMAGE_MPEG_AUDIO_NOT_SUPPORT}, {u".aac", ERR_IMAGE_MPEG_AUDIO_NOT_SUPPORT},
        {u".ac3", ERR_IMAGE_AC3_NOT_SUPPORT},        {u".eac3", ERR_IMAGE_AC3_NOT_SUPPORT},
        {u".ogg", ERR_IMAGE_OGG_NOT_SUPPORT},        {u".oga", ERR_IMAGE_OGG_NOT_SUPPORT},
        {u".opus", ERR_IMAGE_OGG_NOT_SUPPORT},       {u".mka", ERR_IMAGE_MATROSKA_NOT_SUPPORT},
        {u".webm", ERR_IMAGE_MATROSKA_NOT_SUPPORT},  {u".au", ERR_IMAGE_AU_NOT_SUPPORT},
        {u".snd", ERR_IMAGE_AU_NOT_SUPPORT},         {u".caf", ERR_IMAGE_CAF_NOT_SUPPORT},
        {u".w64", ERR_IMAGE_W64_NOT_SUPPORT},        {u".aif", ERR_IMAGE_AIFF_NOT_SUPPORT},
        {u".aiff", ERR_IMAGE_AIFF_NOT_SUPPORT},      {u".aifc", ERR_IMAGE_AIFF_NOT_SUPPORT},
        {u".m4a", ERR_IMAGE_MP4_NOT_SUPPORT},        {u".mp4", ERR_IMAGE_MP4_NOT_SUPPORT},
        {u".wma", ERR_IMAGE_ASF_NOT_SUPPORT},
    };
    for (const auto& [extension, status] : kKinds) {
        if (NPlatform::HasExtension(path, {extension}))
            return status;
    }
    return ERR_IMAGE_AUDIO_NOT_SUPPORT;
}

} // namespace NISO
