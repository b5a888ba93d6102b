// FLAC files, through libFLAC++. It pulls the file's bytes and pushes its blocks through callbacks.

#include "cdimage/audio/codecs.h"
#include "cdimage/audio/decoder.h"
#include "platform/text.h"

#include <FLAC++/decoder.h>

namespace NISO_FLAC {
namespace {

using NISO::StereoSample;

// The equals sign is part of the match, so a longer name that merely begins this way is passed
// over.
constexpr std::string_view kCuePrefix = "cuesheet=";

// Applied to the stream's header when opening, and again to each frame, since a frame states its
// own format.
bool IsCdAudio(uint32_t channels, uint32_t bitsPerSample, uint32_t sampleRate)
{
    return channels == StereoSample::kChannels && bitsPerSample == StereoSample::kBitsPerChannel &&
           sampleRate == StereoSample::kSampleRate;
}

// Both the byte source and the object the library calls back. A read that needs a new block goes
// through `DecodeNext` or `SeekAndDecode` into the library, which fetches input through
// `read_callback` and hands the samples to `write_callback`. That stores them in the block
// `target_` points to.
class FlacDecoder final : public NISO::AudioDecoder, private FLAC::Decoder::Stream {
public:
    HRESULT Open(StringView path, bool wantsComments)
    {
        RETURN_IF_FAILED(file_.Open(path));
        // The library skips comments unless asked for them, and it takes that request only before
        // `init`.
        if (!is_valid() || (wantsComments && !set_metadata_respond(FLAC__METADATA_TYPE_VORBIS_COMMENT)))
            return E_FAIL;
        if (init() != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return ERR_DVMODULE_OPEN_FAILD;
        // During this call `metadata_callback` fills in `streamInfo_` and `cueComment_`. The
        // checks below depend on it: with no stream info the fields stay zero, and the file is
        // refused.
        if (!process_until_end_of_metadata())
            return E_FAIL;
        if (!IsCdAudio(streamInfo_.channels, streamInfo_.bits_per_sample, streamInfo_.sample_rate))
            return ERR_IMAGE_FLAC_NOT_SUPPORT;
        // FLAC writes a total of 0 for an unknown length. The size is then 0 and every read fails.
        return SetTotalSamples(streamInfo_.total_samples);
    }

    const Bytes& CueComment() const { return cueComment_; }

    /// Playing may run on over the end, but no read can start there afresh.
    HRESULT ReadAt(uint64_t offset, MutableByteView buffer, size_t& done) override
    {
        // Take 1000 samples, 4000 bytes, read in sectors of 2352. The second read gets 1648 bytes
        // of sound and 704 of silence. A read at 4000 succeeds only while the last block decoded
        // is the final one, and one at 4704 fails.
        const bool isReachable = offset < Size() || (offset == Size() && StandsAtEnd());
        return isReachable ? ReadFilledAt(offset, buffer, done) : E_FAIL;
    }

private:
    HRESULT DecodeNext(Block& block) override
    {
        // One call yields one frame. At the end of the stream it succeeds without delivering any;
        // the block stays empty, and `LoadBlockOf` turns that into a failure.
        return DecodeInto(block, [&] { return process_single(); });
    }

    // The seek itself delivers samples through `write_callback`, beginning with the one asked for,
    // so no further decoding call is needed.
    HRESULT SeekAndDecode(uint64_t sample, Block& block) override
    {
        // Flushing brings the library out of the state that a failure has left it in.
        return DecodeInto(block, [&] { return flush() && seek_absolute(sample); });
    }

    HRESULT DecodeInto(Block& block, auto decode)
    {
        target_ = &block;
        // Errors of an earlier block must not fail this one.
        damaged_ = false;
        // Both conditions are needed, since the library can report success for a frame it has
        // replaced with silence.
        return decode() && !damaged_ ? S_OK : E_FAIL;
    }

    FLAC__StreamDecoderWriteStatus write_callback(const FLAC__Frame* frame,
                                                  const FLAC__int32* const channels[]) noexcept override
    {
        const FLAC__FrameHeader& header = frame->header;
        const auto store = [&] {
            // The library converts frame numbers to sample numbers before this callback, so the
            // field holds a sample number for streams of fixed block size too.
            target_->firstSample = header.number.sample_number;
            target_->samples.resize(header.blocksize);
            std::transform(channels[0], channels[0] + header.blocksize, channels[1], target_->samples.begin(),
                           [](int32_t left, int32_t right) { return StereoSample::Of(left, right); });
            return S_OK;
        };
        // The order matters. `target_` is null until the first decode, and the format is checked
        // before `store` touches the second channel, which a mono frame lacks. `Guarded` keeps a
        // failed allocation from leaving this noexcept callback as an exception.
        const bool stored = target_ &&
                            IsCdAudio(header.channels, header.bits_per_sample, header.sample_rate) &&
                            Succeeded(Guarded(store));
        return stored ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }

    void metadata_callback(const FLAC__StreamMetadata* metadata) noexcept override
    {
        if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
            streamInfo_ = metadata->data.stream_info;
        else if (metadata->type == FLAC__METADATA_TYPE_VORBIS_COMMENT)
            // Without the memory for it, the file counts as having no sheet.
            std::ignore = Guarded([&] { return KeepCueComment(metadata->data.vorbis_comment); });
    }

    HRESULT KeepCueComment(const FLAC__StreamMetadata_VorbisComment& comments)
    {
        // The names of comments compare without regard to case, as the format has it.
        for (const auto& comment : std::span(comments.comments, comments.num_comments)) {
            // An empty comment may have no entry at all, so the pointer is tested before any text
            // is made from it.
            if (comment.entry &&
                NPlatform::StartsWithNoCase(TextOf({comment.entry, comment.length}), kCuePrefix)) {
                // Copied because the library owns the metadata only for the length of the
                // callback. The name and equals sign are kept along with the text, and the first
                // match wins.
                cueComment_.assign(comment.entry, comment.entry + comment.length);
                break;
            }
        }
        return S_OK;
    }

    /// The library goes on after an error, with silence in place of what it has lost.
    void error_callback(FLAC__StreamDecoderErrorStatus) noexcept override { damaged_ = true; }

    FLAC__StreamDecoderReadStatus read_callback(FLAC__byte buffer[], size_t* size) noexcept override
    {
        // On entry `*size` is the room in the buffer, on return the count of bytes delivered. A
        // failed read gives 0 as well, so the status has to tell it from the end of the file.
        const auto done = file_.Read(buffer, *size);
        *size = done.value_or(0);
        if (!done)
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        return *done != 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE
                          : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    FLAC__StreamDecoderSeekStatus seek_callback(FLAC__uint64 position) noexcept override
    {
        return file_.Seek(static_cast<int64_t>(position), SEEK_SET) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                    : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }

    FLAC__StreamDecoderTellStatus tell_callback(FLAC__uint64* position) noexcept override
    {
        *position = file_.Position();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    FLAC__StreamDecoderLengthStatus length_callback(FLAC__uint64* length) noexcept override
    {
        *length = file_.Size();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    // A position beyond the last byte counts as the end too.
    bool eof_callback() noexcept override { return file_.Position() >= file_.Size(); }

    NISO::FileCursor file_;
    FLAC__StreamMetadata_StreamInfo streamInfo_{};
    Bytes cueComment_;
    // Set by `DecodeInto` for each decode. While it is null, any samples the library delivers
    // abort the decoding.
    Block* target_ = nullptr;
    bool damaged_ = false;
};

} // namespace
} // namespace NISO_FLAC

HRESULT NISO::OpenFlacImage(StringView path, SourcePtr& samples, Bytes* cueComment)
{
    auto decoder = std::make_unique<NISO_FLAC::FlacDecoder>();
    // Comments are requested only if the caller has somewhere to put them.
    RETURN_IF_FAILED(decoder->Open(path, cueComment != nullptr));
    if (cueComment)
        *cueComment = decoder->CueComment();
    // Comes last: the comment must be copied while `decoder` still owns the object, and `samples`
    // stays untouched if opening fails.
    samples = std::move(decoder);
    return S_OK;
}
