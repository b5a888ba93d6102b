// The compression method of RAR 5.
//
// An item's data is a row of blocks (lz5_format.h) that fill one window; on the way out, stretches of it
// pass through filters. Each item begins with a block of its own and ends with the block marked last. In a
// solid archive the next item goes on with the window, the codes and the recent matches as they were left.
#pragma once

#include "archivelib/rar/filter_queue.h"
#include "archivelib/rar/lz5_decoder.h"
#include "tarvolo/archive_library.h"
#include "tarvolo/object.h"

namespace NRar::V5 {

/// The largest dictionary that we give memory to: all that version 0 of the format allows.
inline constexpr uint64_t kLargestDictionary = kLargestDictionary0;

/// The second byte of the decoder's properties; its highest five bits are 32nds of the dictionary to add.
enum PropertyFlags : uint8_t {
    kPropertyContinues = 0x01, ///< The item continues the stream.
    kPropertyVersion1 = 0x02,
};

/// Decodes one item for each call of `Code`, on any pair of streams. Not for two threads at once.
class CDecoder final
    : public LibraryObject<NSevenZip::ICompressCoder, NSevenZip::ICompressSetDecoderProperties2> {
public:
    /// Two bytes: the power of two by which the dictionary is larger than 128 KiB, and `PropertyFlags`.
    HRESULT SetDecoderProperties2(const uint8_t* data, uint32_t size) noexcept override;

    /// S_FALSE for damaged data, E_NOTIMPL for a dictionary above `kLargestDictionary` or an unknown filter;
    /// any answer but S_OK of a stream or of `progress` ends it too and is the result. After those, the
    /// stream cannot be continued. No more than `outSize` is written. Both sizes may be null.
    HRESULT Code(ISequentialInStream* in, ISequentialOutStream* out, const uint64_t* inSize,
                 const uint64_t* outSize, NSevenZip::ICompressProgressInfo* progress) noexcept override;

private:
    void BeginStream();
    HRESULT DecodeItem(BitReader& bits, ISequentialOutStream& out, std::optional<uint64_t> size,
                       NSevenZip::ICompressProgressInfo* progress);
    HRESULT DecodeUpTo(BitReader& bits, uint64_t limit);
    HRESULT BeginBlock(BitReader& bits);
    HRESULT EndBlock(BitReader& bits);
    HRESULT ReadFilter(BitReader& bits);

    Window window_;
    LzDecoder lz_;
    FilterQueue filters_;
    bool inBlock_ = false;
    bool lastBlock_ = false;
    uint64_t blockEnd_ = 0; ///< The bit of the item's data at which the block ends.
    bool itemEnded_ = false;

    uint64_t dictionary_ = kSmallestDictionary;
    unsigned version_ = 0;
    bool continuesStream_ = false;
    bool streamBegun_ = false;
    HRESULT streamStatus_ = S_OK; ///< What an item gets that continues the stream.
};

} // namespace NRar::V5
