// What the audio decoders have in common: each is a source of CD-DA bytes that can be read at any offset.
#pragma once

#include "cdimage/formats/id3_tag.h"
#include "frame/endian.h"

namespace NISO {

/// CD-DA is nothing but these, 588 to a sector.
struct StereoSample {
    static constexpr int kChannels = 2;
    static constexpr int kBitsPerChannel = 16;
    /// Samples of any other rate would play too fast or too slow.
    static constexpr uint32_t kSampleRate = 44'100;

    Le16 left;
    Le16 right;

    static StereoSample Of(int32_t left, int32_t right)
    {
        return {static_cast<uint16_t>(left), static_cast<uint16_t>(right)};
    }
};
static_assert(sizeof(StereoSample) == 4);

/// A format supplies blocks of samples. The block decoded last is kept, so reading in order, in pieces of any
/// size, never seeks and decodes nothing twice. A damaged block fails the reads that touch it, and no others.
class AudioDecoder : public ByteSource {
public:
    uint64_t Size() const final { return totalSamples_ * sizeof(StereoSample); }
    HRESULT ReadAt(uint64_t offset, MutableByteView buffer, size_t& done) override;

protected:
    struct Block {
        uint64_t firstSample = 0;
        std::vector<StereoSample> samples;

        uint64_t End() const { return firstSample + samples.size(); }
        bool Holds(uint64_t sample) const { return sample >= firstSample && sample < End(); }
    };

    // Both are given an empty block. After a failure of either, the next call is to `SeekAndDecode`.

    /// Decodes the block that follows the one before, or the first.
    virtual HRESULT DecodeNext(Block& block) = 0;
    /// Decodes a block that holds the sample.
    virtual HRESULT SeekAndDecode(uint64_t sample, Block& block) = 0;

    /// E_FAIL for a length that only damage can explain.
    HRESULT SetTotalSamples(uint64_t count);
    /// Whether the decoder has just delivered the last of its samples.
    bool StandsAtEnd() const { return totalSamples_ != 0 && nextSample_ == totalSamples_; }
    /// `ReadAt` for a format that fills up its last read with silence, and counts that as read.
    HRESULT ReadFilledAt(uint64_t offset, MutableByteView buffer, size_t& done);

private:
    HRESULT LoadBlockOf(uint64_t sample);

    uint64_t totalSamples_ = 0;
    Block spill_;
    std::optional<uint64_t> nextSample_ = 0; ///< Unknown after a failure.
};

/// A file as the decoding libraries want it: with a position, and without exceptions.
class FileCursor {
public:
    HRESULT Open(StringView path) { return OpenAudioFileSource(path, file_); }
    bool IsOpen() const { return file_ != nullptr; }

    uint64_t Size() const { return file_->Size(); }
    uint64_t Position() const { return position_; }
    /// `origin` is SEEK_SET, SEEK_CUR or SEEK_END.
    bool Seek(int64_t offset, int origin) noexcept;
    /// The count of bytes read, which is 0 at the end; nothing after a failure.
    std::optional<size_t> Read(void* buffer, size_t size) noexcept;

    /// The record at an offset, if it can be read. The position stays.
    template <Record T>
    std::optional<T> Peek(uint64_t offset)
    {
        T record{};
        return Succeeded(file_->ReadExactAt(offset, MutableBytesOf(record))) ? std::optional(record)
                                                                             : std::nullopt;
    }

private:
    SourcePtr file_;
    uint64_t position_ = 0;
};

} // namespace NISO
