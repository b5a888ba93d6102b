// Extracting and testing a browsed ZIP archive with the SeekZip reader.
#pragma once

#include "archive/framework/archive_link.h"
#include "archive/item_selection.h"
#include "archive/seekzip/seek_zip.h"

namespace NSeekZip {

struct SeekZipItemRecord {
    uint64_t size;
    uint64_t dataPosition;
    uint32_t crc; ///< 0 stands for none.
    bool stored;
};

using SeekZipTable = std::vector<SeekZipItemRecord>;

/// What decides whether SeekZip can read an item, as the archive tells it.
struct SeekZipFacts {
    ZipMethod method;
    bool encrypted;
    bool split; ///< Before or after.
    std::optional<uint64_t> size;
    uint64_t packedSize;
};
/// Whether SeekZip can read such an item, wherever its data begins.
bool IsSeekZipReadable(const SeekZipFacts& facts);

/// Nothing if the item needs the library: it has another method, is encrypted or split, or claims more bytes
/// than are stored; or its data cannot be found.
std::optional<SeekZipItemRecord> SeekZipRecordOf(const NFramework::CArc& arc, uint32_t index);
/// Where the item's data begins in the archive file. Its local header is read to find that: a mount leaves it
/// until the item is read.
std::optional<uint64_t> DataPositionOf(const NFramework::CArc& arc, uint32_t index);
/// Nothing if any item does.
std::optional<SeekZipTable> BuildSeekZipTable(const NFramework::CArc& arc);

/// The failure of an item reaches the host through its callback, whose answer decides whether to go on.
HRESULT SeekZipExtract(ISeekZipInterface& reader, const SeekZipTable& table, NDV7Z::ItemSelection items,
                       NDVModule::ExtractMode testMode, NDVModule::IDVExtractCallback& callback);

} // namespace NSeekZip
