// What the decoders of both RAR methods share: each call of `Code` decodes one item of a stream into the
// window, a step at a time, writes each step out through the filters and tells the progress. In a solid
// archive the next item goes on where the last one ended, unless that one went wrong.
#pragma once

#include "archivelib/rar/filter_queue.h"
#include "tarvolo/archive_library.h"
#include "tarvolo/object.h"

namespace NRar {

/// Decodes one item for each call of `Code`, on any pair of streams. Not for two threads at once.
class StreamDecoder
    : public LibraryObject<NSevenZip::ICompressCoder, NSevenZip::ICompressSetDecoderProperties2> {
public:
    /// S_FALSE for damaged data, E_NOTIMPL for what the decoder does not decode; any answer but S_OK of a
    /// stream or of `progress` ends it too and is the result. After those, the stream cannot be continued.
    /// No more than `outSize` is written. Both sizes may be null.
    HRESULT Code(ISequentialInStream* in, ISequentialOutStream* out, const uint64_t* inSize,
                 const uint64_t* outSize, NSevenZip::ICompressProgressInfo* progress) noexcept final;

protected:
    /// Readies the decoder for the next item: begins a stream, unless the item continues one. Any result but
    /// S_OK is the item's and ends the stream.
    virtual HRESULT ReadyForItem() = 0;
    /// Decodes up to `limit`, or up to the end of the item, which sets `itemEnded_`.
    virtual HRESULT DecodeUpTo(BitReader& bits, uint64_t limit) = 0;
    /// The item is written up to `end`, which it may not have marked yet: sets what the items that follow
    /// get, and returns the item's result.
    virtual HRESULT EndItem(BitReader& bits, uint64_t begin, uint64_t end) = 0;

    /// Forgets the stream; matches may reach `reach` back.
    void BeginStream(uint64_t reach);

    Window window_;
    FilterQueue filters_;
    bool itemEnded_ = false;
    bool continuesStream_ = false;
    HRESULT streamStatus_ = S_OK; ///< What an item gets that continues the stream.

private:
    HRESULT DecodeItem(BitReader& bits, ISequentialOutStream& out, std::optional<uint64_t> size,
                       NSevenZip::ICompressProgressInfo* progress);
};

} // namespace NRar
