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

/// Nothing if the item needs the library: it has another method, is encrypted or split, or claims more bytes
/// than are stored.
std::optional<SeekZipItemRecord> SeekZipRecordOf(const NFramework::CArc& arc, uint32_t index);
/// Nothing if any item does.
std::optional<SeekZipTable> BuildSeekZipTable(const NFramework::CArc& arc);

/// The failure of an item reaches the host through its callback, whose answer decides whether to go on.
HRESULT SeekZipExtract(ISeekZipInterface& reader, const SeekZipTable& table, NDV7Z::ItemSelection items,
                       NDVModule::ExtractMode testMode, NDVModule::IDVExtractCallback& callback);

} // namespace NSeekZip
