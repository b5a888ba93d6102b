// The compression method of RAR 2.9 to 4.
//
// A stream is a row of LZ and PPMd blocks, which fill one window; on the way out, stretches of it pass
// through filters. Each item's data begins at a byte and ends with a mark. In a solid archive the next item
// goes on with the window, the codes, the model and the filter programs as they were left.
#pragma once

#include "archivelib/rar/filter_queue.h"
#include "archivelib/rar/lz_decoder.h"
#include "archivelib/rar/ppm_decoder.h"
#include "tarvolo/archive_library.h"
#include "tarvolo/object.h"

namespace NRar {

inline constexpr uint64_t kMethodId29 = 0x40303;

/// Decodes one item for each call of `Code`, on any pair of streams. Not for two threads at once.
class CDecoder final
    : public LibraryObject<NSevenZip::ICompressCoder, NSevenZip::ICompressSetDecoderProperties2> {
public:
    /// One byte, whose lowest bit says that the next item continues the stream.
    HRESULT SetDecoderProperties2(const uint8_t* data, uint32_t size) noexcept override;

    /// S_FALSE for damaged data, E_NOTIMPL for an unknown filter; any answer but S_OK of a stream or of
    /// `progress` ends it too and is the result. After those, the stream cannot be continued. No more than
    /// `outSize` is written. Both sizes may be null.
    HRESULT Code(ISequentialInStream* in, ISequentialOutStream* out, const uint64_t* inSize,
                 const uint64_t* outSize, NSevenZip::ICompressProgressInfo* progress) noexcept override;

private:
    void BeginStream();
    HRESULT DecodeItem(BitReader& bits, ISequentialOutStream& out, std::optional<uint64_t> size,
                       NSevenZip::ICompressProgressInfo* progress);
    HRESULT DecodeUpTo(BitReader& bits, uint64_t limit);
    HRESULT DecodeToNextEvent(BitReader& bits, uint64_t limit);
    HRESULT ReadEndMark(BitReader& bits, uint64_t end);

    Window window_;
    LzDecoder lz_;
    PpmDecoder ppm_;
    FilterQueue filters_;
    BlockDecoder* block_ = nullptr; ///< None between blocks.
    bool itemEnded_ = false;

    bool continuesStream_ = false;
    HRESULT streamStatus_ = S_OK; ///< What an item gets that continues the stream.
};

} // namespace NRar
