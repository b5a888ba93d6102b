// Picking the bytes that a read wants out of those that the library writes. What follows them is kept for the
// next read, and then the library is stopped with EXTRACT_WINDOW_FULL.
#pragma once

#include "archive/sniff.h"
#include "frame/bytes.h"

namespace NDV7Z {

/// A run of one item's bytes. For RAR and ZIP it collects writes up to a limit that the library may set; for
/// WIM and QPA it keeps exactly one write. Growing it throws when memory runs out.
class ExtractBuffer {
public:
    void ExtractBufferInit(ArchiveKind kind);
    /// S_OK while it wants more. `position` is the data's offset in the item.
    HRESULT ExtractBufferWrite(ByteView data, uint64_t position);
    /// The library is about to write that range of the item.
    void ExtractBufferSetRange(uint64_t from, uint64_t to);

    /// Empties it, for a run that is to begin at `start`.
    void Rearm(uint64_t start);
    /// What it holds from that offset in the item on.
    ByteView From(uint64_t offset) const;

private:
    Bytes data_;
    size_t limit_ = 0;
    uint64_t start_ = 0; ///< The offset in the item of the first byte.
    bool keepsOneWrite_ = false;
};

struct ReadWindowState {
    static constexpr uint32_t kNoItem = 0xFFFFFFFE;

    /// Wants the bytes of the item from `offset` on that fill `target`.
    void SetWindow(uint64_t offset, MutableByteView target);
    /// Delivers what the buffer has of the window's front. Unless that was all, the buffer is made ready for
    /// what follows the window.
    void TakeBufferHit();
    /// The `Write` of the stream that the library gets. `data` may be null while it lies before the window.
    HRESULT WriteRangeWindow(const void* data, uint32_t size);

    bool IsComplete() const { return cursor.empty(); }

    uint64_t outputPosition = 0; ///< The offset in the item of the next byte that the library writes.
    MutableByteView cursor;      ///< The part of the caller's buffer that is not filled yet.
    bool overflowAllowed = true; ///< Bytes behind the window go to the buffer.
    bool writingEnabled = true;
    bool wholeItemMode = false; ///< The buffer takes all of the item, whatever range the library announces.
    ExtractBuffer buffer;
    uint32_t cachedItem = kNoItem; ///< Whose bytes the buffer holds.
    uint64_t windowStart = 0;      ///< Of the first byte that the library is to deliver.
    uint64_t windowEnd = 0;

private:
    /// Copies as much as is still wanted, and tells how much that was.
    size_t Deliver(ByteView data);
};

} // namespace NDV7Z
