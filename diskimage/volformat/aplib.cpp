#include "diskimage/volformat/aplib.h"

#include "frame/bytes.h"

namespace NVOL {
namespace {

using namespace NAplib;

class Depacker {
public:
    Depacker(ByteView packed, MutableByteView output) : input_(packed), output_(output) {}

    uint32_t Run()
    {
        Put(TakeByte());
        while (!ended_ && !damaged_) {
            if (!TakeBit())
                Put(TakeByte());
            else if (!TakeBit())
                Match();
            else if (!TakeBit())
                ShortMatch();
            else
                SingleByte();
        }
        return damaged_ ? 0 : static_cast<uint32_t>(written_);
    }

private:
    uint8_t TakeByte()
    {
        const auto byte = input_.Take<uint8_t>();
        damaged_ |= !byte;
        return byte.value_or(0);
    }

    bool TakeBit()
    {
        if (tagBitsLeft_ == 0) {
            tag_ = TakeByte();
            tagBitsLeft_ = 8;
        }
        return tag_ >> --tagBitsLeft_ & 1;
    }

    /// The bits after a leading 1, each followed by a bit that says whether another comes.
    uint64_t TakeGamma()
    {
        uint32_t value = 1;
        do
            value = value << 1 | TakeBit();
        while (TakeBit());
        return value;
    }

    void Match()
    {
        const uint64_t high = TakeGamma();
        if (!afterMatch_ && high == kRepeatLastOffset)
            return Copy(lastOffset_, TakeGamma());
        lastOffset_ = (high - OffsetBias(afterMatch_)) << 8 | TakeByte();
        Copy(lastOffset_, TakeGamma() + LengthBonus(lastOffset_));
    }

    void ShortMatch()
    {
        const uint8_t code = TakeByte();
        lastOffset_ = code >> 1;
        ended_ = lastOffset_ == 0;
        if (!ended_)
            Copy(lastOffset_, kShortestMatch + (code & 1));
    }

    void SingleByte()
    {
        size_t offset = 0;
        for (int bit = 0; bit < kSingleByteOffsetBits; ++bit)
            offset = offset << 1 | TakeBit();
        damaged_ |= offset > written_;
        Put(offset == 0 || damaged_ ? 0 : output_[written_ - offset]);
    }

    void Put(uint8_t byte)
    {
        damaged_ |= written_ == output_.size();
        if (!damaged_)
            output_[written_++] = byte;
        afterMatch_ = false;
    }

    void Copy(uint64_t offset, uint64_t length)
    {
        damaged_ |= offset == 0 || offset > written_ || !FitsWithin(written_, length, output_.size());
        if (damaged_)
            return;
        // A match may overlap itself. All from its start repeats, so each step can copy twice the last.
        const size_t start = written_ - offset;
        for (const size_t end = written_ + length; written_ < end;) {
            const size_t size = std::min(written_ - start, end - written_);
            std::memcpy(&output_[written_], &output_[start], size);
            written_ += size;
        }
        afterMatch_ = true;
    }

    ByteReader input_;
    uint8_t tag_ = 0;
    int tagBitsLeft_ = 0;
    MutableByteView output_;
    size_t written_ = 0;
    uint64_t lastOffset_ = 0;
    bool afterMatch_ = false;
    bool ended_ = false;
    bool damaged_ = false;
};

} // namespace

uint32_t AplibDepack(ByteView packed, MutableByteView output)
{
    return Depacker(packed, output).Run();
}

} // namespace NVOL
