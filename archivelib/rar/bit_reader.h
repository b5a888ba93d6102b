#pragma once

#include "frame/bytes.h"
#include "frame/endian.h"
#include "tarvolo/streams.h"

namespace NRar {

/// Takes up to 32 bits at a time, the highest bit of a byte first. Beyond the end it gives zeros, so that a
/// loop need not ask at every step: `Status` tells afterwards whether all that was taken was real.
class BitReader {
public:
    /// The bytes, or the stream, must outlive the reader.
    explicit BitReader(ByteView bytes) : unread_(bytes) {}
    BitReader(ISequentialInStream& stream, uint64_t size) : stream_(&stream), streamLeft_(size) {}

    uint32_t Peek(unsigned count)
    {
        if (heldCount_ < count)
            Refill();
        // In two steps, for a count of 0.
        return static_cast<uint32_t>(held_ >> 1 >> (kMostHeld - count));
    }

    /// No more than were peeked at.
    void Skip(unsigned count)
    {
        held_ <<= count;
        heldCount_ -= count;
    }

    uint32_t Take(unsigned count)
    {
        const uint32_t value = Peek(count);
        Skip(count);
        return value;
    }

    bool TakeFlag() { return Take(1) != 0; }
    uint8_t TakeByte() { return static_cast<uint8_t>(Take(8)); }
    void SkipToByte() { Skip(heldCount_ % 8); }

    bool AtEnd();
    uint64_t BytesRead() const { return bytesRead_; }
    /// The count of bits taken, those beyond the end included.
    uint64_t BitsTaken() const { return bitsHeldSoFar_ - heldCount_; }

    /// Once a bit beyond the end was taken: the failure of the stream, or S_FALSE.
    HRESULT Status() const { return heldCount_ < madeUpCount_ ? endStatus_ : S_OK; }

private:
    static constexpr unsigned kMostHeld = 63;

    void Refill()
    {
        if (unread_.size() < sizeof(Be64))
            return RefillByBytes();
        // The bits beyond the whole bytes that fit are set again, the same, by the next refill.
        held_ |= RecordAt<Be64>(unread_)->Get() >> heldCount_;
        const unsigned bytes = (kMostHeld - heldCount_) / 8;
        unread_ = unread_.subspan(bytes);
        heldCount_ += bytes * 8;
        bitsHeldSoFar_ += bytes * 8;
    }

    void RefillByBytes();
    void ReadMore();

    uint64_t held_ = 0; ///< The next bit is the highest.
    size_t heldCount_ = 0;
    size_t madeUpCount_ = 0;
    uint64_t bitsHeldSoFar_ = 0;
    ByteView unread_;

    ISequentialInStream* stream_ = nullptr;
    uint64_t streamLeft_ = 0;
    uint64_t bytesRead_ = 0;
    Bytes buffer_;
    HRESULT endStatus_ = S_FALSE;
};

} // namespace NRar
