// Monkey's Audio files, through libavformat and libavcodec. Such a file is a row of frames of a few seconds
// each, and a table of where they start. A frame is decoded whole, since its checksum covers all of it.

#include "cdimage/audio/codecs.h"
#include "cdimage/audio/decoder.h"
#include "cdimage/audio/libav.h"

namespace NISO {
namespace {

constexpr int kInputBufferSize = 32 * KiB;
/// Any others are the pictures of the tag.
constexpr int kAudioStream = 0;

// The libraries allocate whatever a file claims, so its claims are held to these first.

/// Several times the frame of the strongest compression.
constexpr size_t kMostSamplesPerFrame = 4 * MiB;
constexpr int64_t kLargestFrame = 2 * kMostSamplesPerFrame * sizeof(StereoSample);
/// Days of sound, even in the short frames of the oldest versions.
constexpr uint32_t kMostFrames = 1 * MiB;

/// The start of a file. From `kFirstVersion` on it is a descriptor, and the header follows that.
struct ApeDescriptor {
    static constexpr uint16_t kFirstVersion = 3980;
    static constexpr uint32_t kLeastSize = 52;

    std::array<char, 4> signature;
    Le16 version;
    Le16 padding;
    Le32 size;
};

struct ApeHeader {
    std::array<uint8_t, 12> unused;
    Le32 frameCount;
};

struct OldApeHeader {
    std::array<uint8_t, 24> unused;
    Le32 frameCount;
};

/// 0 for a file that ends before it says.
uint32_t StatedFrameCount(FileCursor& file)
{
    const ApeDescriptor descriptor = file.Peek<ApeDescriptor>(0).value_or(ApeDescriptor{});
    if (descriptor.version < ApeDescriptor::kFirstVersion)
        return file.Peek<OldApeHeader>(0).value_or(OldApeHeader{}).frameCount;
    const uint32_t offset = std::max(descriptor.size.Get(), ApeDescriptor::kLeastSize);
    return file.Peek<ApeHeader>(offset).value_or(ApeHeader{}).frameCount;
}

int ReadInput(void* cursor, uint8_t* buffer, int size)
{
    const auto done = static_cast<FileCursor*>(cursor)->Read(buffer, static_cast<size_t>(size));
    if (!done)
        return AVERROR_EXTERNAL;
    return *done != 0 ? static_cast<int>(*done) : AVERROR_EOF;
}

int64_t SeekInput(void* cursor, int64_t offset, int origin)
{
    FileCursor& file = *static_cast<FileCursor*>(cursor);
    if (origin == AVSEEK_SIZE)
        return static_cast<int64_t>(file.Size());
    return file.Seek(offset, origin & ~AVSEEK_FORCE) ? static_cast<int64_t>(file.Position())
                                                     : AVERROR_EXTERNAL;
}

class ApeDecoder final : public AudioDecoder {
public:
    explicit ApeDecoder(const Libav& libav) : libav_(libav) {}

    ~ApeDecoder() override
    {
        libav_.av_frame_free(&piece_);
        libav_.av_packet_free(&packet_);
        libav_.avcodec_free_context(&codec_);
        libav_.avformat_close_input(&format_);
        if (input_)
            libav_.av_freep(&input_->buffer);
        libav_.avio_context_free(&input_);
    }

    HRESULT Open(StringView path)
    {
        RETURN_IF_FAILED(file_.Open(path));
        const uint32_t frameCount = StatedFrameCount(file_);
        if (frameCount == 0 || frameCount > kMostFrames)
            return ERR_DVMODULE_OPEN_FAILD;
        RETURN_IF_FAILED(OpenContainer());
        AVStream& stream = *format_->streams[kAudioStream];
        if (stream.codecpar->ch_layout.nb_channels != StereoSample::kChannels ||
            stream.codecpar->bits_per_coded_sample != StereoSample::kBitsPerChannel ||
            stream.codecpar->sample_rate != static_cast<int>(StereoSample::kSampleRate))
            return ERR_IMAGE_APE_NOT_SUPPORT;
        if (!HasSaneFrames(stream, static_cast<int>(frameCount)))
            return ERR_DVMODULE_OPEN_FAILD;
        RETURN_IF_FAILED(OpenCodec(*stream.codecpar));
        return SetTotalSamples(static_cast<uint64_t>(stream.duration));
    }

private:
    HRESULT OpenContainer()
    {
        auto* buffer = static_cast<uint8_t*>(libav_.av_malloc(kInputBufferSize));
        if (buffer)
            input_ = libav_.avio_alloc_context(buffer, kInputBufferSize, /*write_flag=*/0, &file_, ReadInput,
                                               nullptr, SeekInput);
        if (!input_) {
            libav_.av_freep(&buffer);
            return E_OUTOFMEMORY;
        }
        format_ = libav_.avformat_alloc_context();
        if (!format_)
            return E_OUTOFMEMORY;
        format_->pb = input_;
        // The format is named, so that a stranger's file never reaches the library's other parsers.
        const AVInputFormat* ape = libav_.av_find_input_format("ape");
        const bool opened = ape && libav_.avformat_open_input(&format_, "", ape, nullptr) == 0;
        return opened && format_->nb_streams != 0 ? S_OK : ERR_DVMODULE_OPEN_FAILD;
    }

    /// They may lie beyond the end of a file that was cut off.
    bool HasSaneFrames(AVStream& stream, int count) const
    {
        AVIndexEntry previous{};
        for (int index = 0; index < count; ++index) {
            const AVIndexEntry* frame = libav_.avformat_index_get_entry(&stream, index);
            if (!frame || frame->pos < previous.pos || frame->pos - previous.pos > kLargestFrame)
                return false;
            previous = *frame;
        }
        return static_cast<uint64_t>(stream.duration - previous.timestamp) <= kMostSamplesPerFrame;
    }

    HRESULT OpenCodec(const AVCodecParameters& parameters)
    {
        const AVCodec* ape = libav_.avcodec_find_decoder(AV_CODEC_ID_APE);
        codec_ = libav_.avcodec_alloc_context3(ape);
        packet_ = libav_.av_packet_alloc();
        piece_ = libav_.av_frame_alloc();
        if (!codec_ || !packet_ || !piece_ || libav_.avcodec_parameters_to_context(codec_, &parameters) < 0)
            return E_OUTOFMEMORY;
        codec_->err_recognition = AV_EF_CRCCHECK | AV_EF_EXPLODE;
        const bool opened = libav_.avcodec_open2(codec_, ape, nullptr) == 0;
        return opened && codec_->sample_fmt == AV_SAMPLE_FMT_S16P ? S_OK : ERR_DVMODULE_OPEN_FAILD;
    }

    HRESULT DecodeNext(Block& block) override
    {
        do {
            libav_.av_packet_unref(packet_);
            if (libav_.av_read_frame(format_, packet_) < 0)
                return E_FAIL;
        } while (packet_->stream_index != kAudioStream);

        // The stream's clock ticks once for each sample.
        block.firstSample = static_cast<uint64_t>(packet_->pts);
        if (libav_.avcodec_send_packet(codec_, packet_) < 0)
            return E_FAIL;
        int result = 0;
        while ((result = libav_.avcodec_receive_frame(codec_, piece_)) == 0 &&
               block.samples.size() < kMostSamplesPerFrame)
            AppendPiece(block);
        return result == AVERROR(EAGAIN) ? S_OK : E_FAIL;
    }

    HRESULT SeekAndDecode(uint64_t sample, Block& block) override
    {
        const auto time = static_cast<int64_t>(sample);
        if (libav_.av_seek_frame(format_, kAudioStream, time, AVSEEK_FLAG_BACKWARD) < 0)
            return E_FAIL;
        libav_.avcodec_flush_buffers(codec_);
        return DecodeNext(block);
    }

    void AppendPiece(Block& block) const
    {
        const auto* left = reinterpret_cast<const int16_t*>(piece_->data[0]);
        const auto* right = reinterpret_cast<const int16_t*>(piece_->data[1]);
        std::transform(left, left + piece_->nb_samples, right, std::back_inserter(block.samples),
                       StereoSample::Of);
    }

    const Libav& libav_;
    FileCursor file_;
    AVIOContext* input_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr; ///< One frame of the file.
    AVFrame* piece_ = nullptr;   ///< Some thousand of its samples.
};

} // namespace

HRESULT OpenApeImage(StringView path, SourcePtr& samples)
{
    const std::optional<Libav>& libav = GetLibav();
    if (!libav)
        return StatusOf(SystemError::ModuleNotFound);
    auto decoder = std::make_unique<ApeDecoder>(*libav);
    RETURN_IF_FAILED(decoder->Open(path));
    samples = std::move(decoder);
    return S_OK;
}

} // namespace NISO
