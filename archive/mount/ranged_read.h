// The three ways to read a range of a mounted archive's item. Each fills the buffer, which lies within the
// item, or fails. They are for one thread at a time.
#pragma once

#include "archive/mount/item_table.h"
#include "archive/mount/mount_callback.h"
#include "archive/mount/read_window.h"
#include "archive/seekzip/seek_zip.h"

namespace NDV7Z {

/// In place, without the library. The read that reaches the item's end checks it, if no read did before: then
/// it and every later read of a damaged item fail with ERR_ITEM_CRC or ERR_ITEM_DATA.
HRESULT ReadItemSeekZip(NSeekZip::ISeekZipInterface& reader, const MountItemRecord& record, uint64_t offset,
                        MutableByteView buffer);

/// Reads one item through the library. An item that the library finds bad is an ERR_ITEM_* status, and
/// nothing of a failed attempt stays in the window's buffer.
class LibraryItemReader {
public:
    LibraryItemReader(NSevenZip::IInArchive& archive, ArchiveKind kind, uint32_t item,
                      ReadWindowState& window, MountHostLink host)
        : archive_(archive), kind_(kind), item_(item), window_(window), host_(std::move(host))
    {
    }

    /// From a copy of the whole item, which is extracted unless it was the last one read.
    HRESULT ReadItemCached(uint64_t itemSize, uint64_t offset, MutableByteView buffer);
    /// Extracts what the last read has not left behind. Nothing of a stored item is kept.
    HRESULT ReadItemWindow(bool compressed, uint64_t offset, MutableByteView buffer);

private:
    HRESULT Extract(int32_t& itemResult);

    NSevenZip::IInArchive& archive_;
    const ArchiveKind kind_;
    const uint32_t item_;
    ReadWindowState& window_;
    const MountHostLink host_;
};

} // namespace NDV7Z
