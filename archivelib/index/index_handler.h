// What the index formats share. Each wraps a stock handler, which can only decode an item from its start, and
// serves any window of any item:
//
// - A stored item is read in place.
// - Any other is decoded once, to its end, and kept in `DecodedItems`. That happens when the engine has the
//   index built, or else at the first read. No byte is served before the item's checksum has been seen.
// - Of a solid archive all items are decoded at once, since none can be reached without those before it.
#pragma once

#include "archivelib/index/decode_pass.h"
#include "archivelib/wrapped_handler.h"

#include <map>
#include <memory>

namespace NArchiveLib {

/// Checks a stored item that is read in place, as its bytes are read from its start.
class InPlaceCheck {
public:
    virtual ~InPlaceCheck() = default;
    virtual void Update(ByteView bytes) = 0;
    /// Once every byte has been seen: whether they are the item's.
    virtual bool Holds() = 0;
};

/// A stretch of an item that lies in a volume as it is.
struct Extent {
    IInStream* volume;
    uint64_t position;
    uint64_t size;
};

class IndexHandler : public WrappedHandler<> {
public:
    /// Declines the search through all formats, whose callback is no `IExpandOpenCallback`.
    HRESULT Open(IInStream* stream, const uint64_t* maxStartOffset,
                 IArchiveOpenCallback* callback) noexcept final;
    HRESULT Close() noexcept final;
    /// With a callback that is an `IExpandExtractCallback`, testing an item builds its index and extracting
    /// it writes the window. Any other callback is served by the stock handler.
    HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                    IArchiveExtractCallback* callback) noexcept final;

protected:
    struct Traits {
        /// The result of building the index of an item whose method the stock handler does not know.
        HRESULT methodNotMountable = kIndexMethodNotMountable;
        IndexKeyRule keyRule = IndexKeyRule::Plain;
    };

    IndexHandler(ComPtr<IInArchive> stock, Traits traits) : WrappedHandler(std::move(stock)), traits_(traits)
    {
    }

    /// The stock handler has opened the archive. Any result but S_OK refuses it.
    virtual HRESULT Examine() = 0;
    /// Where the data of an unencrypted item lies; none if it is compressed or cannot be found.
    virtual std::vector<Extent> FindStored(uint32_t index) = 0;
    /// How such an item is checked where the engine cannot check it; none where it can.
    virtual std::unique_ptr<InPlaceCheck> CheckInPlace(uint32_t) { return {}; }

    std::span<const ComPtr<IInStream>> Volumes() const { return open_->volumes; }
    uint32_t ItemCount() const { return open_->itemCount; }
    uint64_t SizeOf(uint32_t index) const;
    void MarkSolid() { open_->solid = true; }

private:
    /// Of an item read in place: how far it has been checked from its start, and what was found at its end.
    struct InPlaceProgress {
        std::unique_ptr<InPlaceCheck> check;
        uint64_t checked = 0;
        bool damaged = false;
    };

    struct OpenArchive {
        std::vector<ComPtr<IInStream>> volumes;
        uint32_t itemCount = 0;
        bool solid = false;
        DecodedItems decoded;
        std::multimap<uint32_t, uint32_t> itemsByKey; ///< Filled by the first query.
        std::map<uint32_t, InPlaceProgress> inPlace;
    };

    HRESULT OpenStock(IInStream& stream, const uint64_t* maxStartOffset, IArchiveOpenCallback& callback);

    std::vector<Extent> ExtentsOf(uint32_t index);
    bool NeedsDecoding(uint32_t index);
    std::vector<DecodeJob> JobsFor(uint32_t index);
    HRESULT Decode(uint32_t index, IArchiveExtractCallback& callback, Reporting reporting, int32_t& result);

    uint32_t KeyOf(uint32_t index) const;
    bool IsIndexMissing(uint32_t key);
    HRESULT AnswerQuery(uint32_t key);
    HRESULT BuildIndex(uint32_t index, IArchiveExtractCallback& callback);

    HRESULT ServeWindow(uint32_t index, IArchiveExtractCallback& callback, IExpandExtractCallback& window);
    HRESULT ReadInPlace(std::span<const Extent> extents, uint64_t offset, ByteView& chunk);
    void CheckRead(uint32_t index, uint64_t offset, ByteView chunk);

    const Traits traits_;
    std::optional<OpenArchive> open_;
    Bytes inPlaceChunk_ = Bytes(kIndexChunkSize);
};

} // namespace NArchiveLib
