// What the reads of a mounted RAR or ZIP archive need to know of its items.
#pragma once

#include "archive/framework/archive_link.h"
#include "archive/sniff.h"

namespace NDV7Z {

struct MountItemRecord {
    bool stored = false;
    bool solid = false;
    uint32_t crc = 0; ///< 0 when the library reports none.
    uint64_t size = 0;
    uint32_t packedSizeLow = 0;
    uint32_t mtimeLow = 0;
    /// Where SeekZip finds the item's data, once it was first read; none if its local header was not found,
    /// and the library reads it then.
    std::optional<uint64_t> dataPosition;
    bool dataPositionSought = false;
    bool encrypted = false;

    /// A stored item that the library reads from its start is checked as it goes: the crc of the bytes before
    /// `checkedSize`, and ERR_ITEM_CRC once the item is found damaged, after which every read fails.
    uint64_t checkedSize = 0;
    uint32_t checkedCrc = 0;
    HRESULT damage = S_OK;

    /// The bytes at `offset` were read: counts those that follow the checked ones, and judges the item at its
    /// end. A cipher's wrong password would pass for damage, so an encrypted item is not judged.
    void CheckStoredRead(uint64_t offset, ByteView data);
};

struct ItemTable {
    ArchiveKind kind = ArchiveKind::Unknown;
    std::vector<MountItemRecord> records;
    /// The key of a solid archive's index.
    uint32_t itemCrcSum = 0;
    /// It is a ZIP file whose items are all stored or deflated, unencrypted and unsplit.
    bool seekZipUsable = false;

    uint32_t IndexKey(uint32_t item) const;
    /// Whether SeekZip reads the item: the first time, its local header is read.
    bool ReadsInPlace(const NFramework::CArc& arc, uint32_t item);
};

/// `link` holds an archive.
ItemTable BuildItemTable(const NFramework::CArchiveLink& link, ArchiveKind kind);

} // namespace NDV7Z
