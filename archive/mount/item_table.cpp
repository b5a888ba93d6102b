#include "archive/mount/item_table.h"

#include "archive/seekzip/extract.h"
#include "platform/text.h"

#include <zlib.h>

using NFramework::CArc;

namespace NDV7Z {
namespace {

uint64_t NumberOf(const CArc& arc, uint32_t item, PROPID id)
{
    return arc.ItemProperty(item, id).Number().value_or(0);
}

/// Whether the item's bytes lie in the archive as they are. A cipher makes it another method.
bool IsStoredMethod(ArchiveKind kind, StringView method)
{
    if (kind == ArchiveKind::Rar) {
        // RAR 5 puts the version of its format first: "v6:m0:…".
        if (method.starts_with(u'v'))
            method.remove_prefix(std::min(method.size(), method.find(u':') + 1));
        return NPlatform::StartsWithNoCase(method, u"m0:");
    }
    return NSeekZip::ZipMethodOf(method) == NSeekZip::ZipMethod::Store;
}

} // namespace

void MountItemRecord::CheckStoredRead(uint64_t offset, ByteView data)
{
    if (!stored || encrypted || crc == 0 || checkedSize >= size || offset > checkedSize ||
        checkedSize - offset >= data.size())
        return;
    const ByteView counted =
        data.subspan(checkedSize - offset)
            .first(std::min<uint64_t>(data.size() - (checkedSize - offset), size - checkedSize));
    checkedCrc = static_cast<uint32_t>(crc32_z(checkedCrc, counted.data(), counted.size()));
    checkedSize += counted.size();
    if (checkedSize == size && checkedCrc != crc)
        damage = ERR_ITEM_CRC;
}

uint32_t ItemTable::IndexKey(uint32_t item) const
{
    using NSevenZip::IndexKeyRule;
    const MountItemRecord& record = records[item];
    return IndexKeyOf(kind == ArchiveKind::Zip ? IndexKeyRule::Zip : IndexKeyRule::Plain, item, record.crc,
                      record.mtimeLow, record.packedSizeLow);
}

ItemTable BuildItemTable(const NFramework::CArchiveLink& link, ArchiveKind kind)
{
    const CArc& arc = *link.Last();
    // The positions of a file in disks count through them all, as the reader joins them.
    const bool inPlace = link.IsPlainFile() || link.DiskCount();
    ItemTable table{.kind = kind, .seekZipUsable = kind == ArchiveKind::Zip && inPlace};
    table.records.reserve(arc.itemCount);
    for (uint32_t item = 0; item < arc.itemCount; ++item) {
        MountItemRecord record{
            .stored = IsStoredMethod(kind, arc.ItemProperty(item, kpidMethod).Text().value_or(u"")),
            .solid = arc.ItemProperty(item, kpidSolid).Bool().value_or(false),
            .crc = static_cast<uint32_t>(NumberOf(arc, item, kpidCRC)),
            .size = NumberOf(arc, item, kpidSize),
            .packedSizeLow = static_cast<uint32_t>(NumberOf(arc, item, kpidPackSize)),
            .mtimeLow = arc.ItemProperty(item, kpidMTime).Time().value_or(FILETIME{}).dwLowDateTime,
            .encrypted = arc.ItemProperty(item, kpidEncrypted).Bool().value_or(false),
        };
        if (table.seekZipUsable) {
            const auto entry = NSeekZip::SeekZipRecordOf(arc, item);
            table.seekZipUsable = entry.has_value();
            record.dataPosition = entry ? entry->dataPosition : 0;
        }
        table.itemCrcSum += record.crc;
        table.records.push_back(record);
    }
    return table;
}

} // namespace NDV7Z
