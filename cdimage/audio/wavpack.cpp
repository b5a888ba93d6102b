// WavPack files, through libwavpack. A hybrid file is exact only with its correction file, "x.wvc". Blocks
// are decoded whole: in files older than version 5, damage shows only at a block's end.

#include "cdimage/audio/codecs.h"
#include "cdimage/audio/decoder.h"
#include "cdimage/formats/companion.h"
#include "frame/blocks.h"

#include <cstdio>

#include <wavpack/wavpack.h>

namespace NISO {
namespace {

/// Shorter blocks are decoded several at a time.
constexpr uint32_t kFewestSamplesAtOnce = 4096;
/// More than an encoder puts into a block.
constexpr uint32_t kMostSamplesAtOnce = 256 * KiB;
// The library takes no length for its error text and asks callers for room for 80 characters, so a
// smaller buffer could be overrun.
constexpr size_t kErrorTextSize = 80;

/// The start of a block's header.
struct BlockHeader {
    // All bits set: the encoder did not know the total when it wrote the header.
    static constexpr uint32_t kUnknown = ~uint32_t{0};

    std::array<char, 4> signature;
    Le32 size;
    Le16 version;
    uint8_t firstSampleHigh;
    uint8_t totalSamplesHigh;
    Le32 totalSamples;
    Le32 firstSample;

    // True when the 32-bit total can be compared with the library's count as it stands. A total
    // that needs the high byte, is 0 or is unknown gives false, and `Open` then relies on the
    // library alone.
    bool StatesTotal() const
    {
        return firstSample == 0 && totalSamplesHigh == 0 && totalSamples != 0 && totalSamples != kUnknown;
    }
};
// The header is read straight from the file's bytes, so the fields must lie without padding: 4 + 4
// + 2 + 1 + 1 + 4 + 4.
static_assert(sizeof(BlockHeader) == 20);

// `id` is the pointer that `CreateContext` hands to the library, so it must be exactly a
// `FileCursor*`. The context keeps it for as long as it lives.
FileCursor& CursorOf(void* id)
{
    return *static_cast<FileCursor*>(id);
}

/// The library takes it as mutable, but only reads it.
WavpackStreamReader64 g_cursorReader{
    .read_bytes =
        [](void* id, void* data, int32_t size) {
            // The callback has no way to report an error, so a failed read looks like the end of
            // the file.
            return static_cast<int32_t>(CursorOf(id).Read(data, static_cast<size_t>(size)).value_or(0));
        },
    .get_pos = [](void* id) { return static_cast<int64_t>(CursorOf(id).Position()); },
    .set_pos_abs = [](void* id, int64_t position) { return CursorOf(id).Seek(position, SEEK_SET) ? 0 : -1; },
    .set_pos_rel = [](void* id, int64_t offset,
                      int origin) { return CursorOf(id).Seek(offset, origin) ? 0 : -1; },
    .push_back_byte = [](void* id, int byte) { return CursorOf(id).Seek(-1, SEEK_CUR) ? byte : EOF; },
    .get_length = [](void* id) { return static_cast<int64_t>(CursorOf(id).Size()); },
    .can_seek = [](void*) { return 1; },
};

class WavPackDecoder final : public AudioDecoder {
public:
    HRESULT Open(StringView path)
    {
        RETURN_IF_FAILED(file_.Open(path));
        // "x.wv" leads to "x.wvc". Without such a file the main one is opened alone, but one that
        // exists and cannot be opened fails the whole call.
        if (const auto correction = FindFile(String(path) + u'c'))
            RETURN_IF_FAILED(correction_.Open(*correction));
        const auto first = file_.Peek<BlockHeader>(0);
        RETURN_IF_FAILED(CreateContext());

        // The library passes over a damaged first block, and then counts all samples from the next one.
        const auto totalSamples = static_cast<uint64_t>(WavpackGetNumSamples64(context_.get()));
        // If the header states 1,000,000 samples and the library counts 978,000, the file is
        // refused, since every later sample would be out of place.
        if (first && first->StatesTotal() && first->totalSamples != totalSamples)
            return ERR_DVMODULE_OPEN_FAILD;

        // The lower bound keeps a reported length of 0 from becoming the divisor in the rounding
        // below.
        const uint32_t blockLength =
            std::clamp(WavpackGetNumSamplesInFrame(context_.get()), 1u, kMostSamplesAtOnce);
        // A whole number of blocks: a length of 1000 gives 5000, and one of 22,050 stays as it is.
        samplesAtOnce_ = static_cast<uint32_t>(RoundUp(kFewestSamplesAtOnce, blockLength));
        return SetTotalSamples(totalSamples);
    }

    HRESULT ReadAt(uint64_t offset, MutableByteView buffer, size_t& done) override
    {
        return offset < Size() ? ReadFilledAt(offset, buffer, done) : E_FAIL;
    }

private:
    struct Close {
        void operator()(WavpackContext* context) const { WavpackCloseFile(context); }
    };

    HRESULT CreateContext()
    {
        // When a context is replaced, the old one has left the cursors somewhere in the files, and
        // the new one must start at the beginning.
        file_.Seek(0, SEEK_SET);
        FileCursor* correction = correction_.IsOpen() ? &correction_ : nullptr;
        if (correction)
            correction->Seek(0, SEEK_SET);
        std::array<char, kErrorTextSize> unusedText{};
        std::unique_ptr<WavpackContext, Close> context(WavpackOpenFileInputEx64(
            &g_cursorReader, &file_, correction, unusedText.data(), OPEN_WVC, /*norm_offset=*/0));
        if (!context)
            return ERR_DVMODULE_OPEN_FAILD;
        // On refusal the local pointer closes the new context, and `context_` stays as it was.
        if (WavpackGetNumChannels(context.get()) != StereoSample::kChannels ||
            WavpackGetBytesPerSample(context.get()) != sizeof(StereoSample::left) ||
            WavpackGetSampleRate(context.get()) != StereoSample::kSampleRate)
            return ERR_IMAGE_WV_NOT_SUPPORT;
        context_ = std::move(context);
        return S_OK;
    }

    HRESULT DecodeNext(Block& block) override
    {
        values_.resize(size_t{samplesAtOnce_} * StereoSample::kChannels);
        // Asked before unpacking, which moves the index on.
        block.firstSample = static_cast<uint64_t>(WavpackGetSampleIndex64(context_.get()));
        // The library returns the count per channel, so it is the number of stereo samples;
        // `values_` holds twice as many numbers, left and right in turn.
        block.samples.resize(WavpackUnpackSamples(context_.get(), values_.data(), samplesAtOnce_));
        if (block.samples.empty() || WavpackGetNumErrors(context_.get()) != 0)
            return Abandon();
        const int32_t* value = values_.data();
        for (StereoSample& sample : block.samples) {
            sample = StereoSample::Of(value[0], value[1]);
            value += StereoSample::kChannels;
        }
        return S_OK;
    }

    HRESULT SeekAndDecode(uint64_t sample, Block& block) override
    {
        // An earlier failure dropped the context; a new one gives later reads another chance.
        if (!context_ && Failed(CreateContext()))
            return E_FAIL;
        // Goes back to a multiple of `samplesAtOnce_`: with 5000, sample 12,345 is reached by
        // decoding from 10,000.
        const auto start = static_cast<int64_t>(sample - sample % samplesAtOnce_);
        return WavpackSeekSample64(context_.get(), start) ? DecodeNext(block) : Abandon();
    }

    /// A context that has failed is good only for closing.
    HRESULT Abandon()
    {
        context_.reset();
        return E_FAIL;
    }

    FileCursor file_;
    FileCursor correction_;
    // Declared after the cursors, so that it is destroyed before them: the library holds pointers
    // to both.
    std::unique_ptr<WavpackContext, Close> context_;
    // Set by `Open`; `SeekAndDecode` divides by it, so it needs an `Open` that succeeded.
    uint32_t samplesAtOnce_ = 0;
    std::vector<int32_t> values_;
};

} // namespace

HRESULT OpenWavPackImage(StringView path, SourcePtr& samples)
{
    auto decoder = std::make_unique<WavPackDecoder>();
    RETURN_IF_FAILED(decoder->Open(path));
    samples = std::move(decoder);
    return S_OK;
}

} // namespace NISO
