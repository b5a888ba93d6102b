// The compression method of RAR 5.
//
// An item's data is a row of blocks (lz5_format.h) that fill one window; on the way out, stretches of it
// pass through filters. Each item begins with a block of its own and ends with the block marked last. In a
// solid archive the next item goes on with the window, the codes and the recent matches as they were left.
#pragma once

#include "archivelib/rar/lz5_decoder.h"
#include "archivelib/rar/stream_decoder.h"

namespace NRar::V5 {

/// The largest dictionary that we give memory to: all that version 0 of the format allows.
inline constexpr uint64_t kLargestDictionary = kLargestDictionary0;

/// The second byte of the decoder's properties; its highest five bits are 32nds of the dictionary to add.
enum PropertyFlags : uint8_t {
    kPropertyContinues = 0x01, ///< The item continues the stream.
    kPropertyVersion1 = 0x02,
};

/// E_NOTIMPL from `Code` is a dictionary above `kLargestDictionary` or an unknown filter.
class CDecoder final : public StreamDecoder {
public:
    /// Two bytes: the power of two by which the dictionary is larger than 128 KiB, and `PropertyFlags`.
    HRESULT SetDecoderProperties2(const uint8_t* data, uint32_t size) noexcept override;

private:
    HRESULT ReadyForItem() override;
    HRESULT DecodeUpTo(BitReader& bits, uint64_t limit) override;
    HRESULT EndItem(BitReader& bits, uint64_t begin, uint64_t end) override;
    HRESULT BeginBlock(BitReader& bits);
    HRESULT EndBlock(BitReader& bits);
    HRESULT ReadFilter(BitReader& bits);

    LzDecoder lz_;
    bool inBlock_ = false;
    bool lastBlock_ = false;
    uint64_t blockEnd_ = 0; ///< The bit of the item's data at which the block ends.

    uint64_t dictionary_ = kSmallestDictionary;
    unsigned version_ = 0;
    bool streamBegun_ = false;
};

} // namespace NRar::V5
