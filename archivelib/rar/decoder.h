// The compression method of RAR 2.9 to 4.
//
// A stream is a row of LZ and PPMd blocks, which fill one window; on the way out, stretches of it pass
// through filters. Each item's data begins at a byte and ends with a mark. In a solid archive the next item
// goes on with the window, the codes, the model and the filter programs as they were left.
#pragma once

#include "archivelib/rar/lz_decoder.h"
#include "archivelib/rar/ppm_decoder.h"
#include "archivelib/rar/stream_decoder.h"

namespace NRar {

inline constexpr uint64_t kMethodId29 = 0x40303;

/// E_NOTIMPL from `Code` is an unknown filter.
class CDecoder final : public StreamDecoder {
public:
    /// One byte, whose lowest bit says that the next item continues the stream.
    HRESULT SetDecoderProperties2(const uint8_t* data, uint32_t size) noexcept override;

private:
    HRESULT ReadyForItem() override;
    HRESULT DecodeUpTo(BitReader& bits, uint64_t limit) override;
    HRESULT EndItem(BitReader& bits, uint64_t begin, uint64_t end) override;
    HRESULT ReadEndMark(BitReader& bits, uint64_t end);
    HRESULT DecodeToNextEvent(BitReader& bits, uint64_t limit);

    LzDecoder lz_;
    PpmDecoder ppm_;
    BlockDecoder* block_ = nullptr; ///< None between blocks.
};

} // namespace NRar
