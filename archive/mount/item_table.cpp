/*
 * Records at mount time what later reads need to know of each item, and keeps the state that those
 * reads change. BuildItemTable fills the table in one pass over the archive's properties and
 * settles whether SeekZip suits the archive as a whole. ReadsInPlace then looks up an item's data
 * position when a read first asks for it, and CheckStoredRead carries a running crc from read to
 * read. Neither takes a lock: ReadItemAt holds the handler's lock around both.
 */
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
        // From "v6:m0:…" the colon at 2 makes the prefix 3 long and leaves "m0:…". With no colon,
        // npos + 1 wraps to 0 and nothing is cut.
        return NPlatform::StartsWithNoCase(method, u"m0:");
    }
    return NSeekZip::ZipMethodOf(method) == NSeekZip::ZipMethod::Store;
}

} // namespace

void MountItemRecord::CheckStoredRead(uint64_t offset, ByteView data)
{
    // A read that starts past the checked bytes would leave a gap, so it counts for nothing. That
    // test must come before the subtraction, which would wrap otherwise.
    if (!stored || encrypted || crc == 0 || checkedSize >= size || offset > checkedSize ||
        checkedSize - offset >= data.size())
        return;
    // Bytes that were counted before are skipped: with 100 checked, a read of 100 bytes at offset
    // 60 skips 40 and counts 60, which makes 160.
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

bool ItemTable::ReadsInPlace(const CArc& arc, uint32_t item)
{
    MountItemRecord& record = records[item];
    if (!seekZipUsable)
        return false;
    // The flag is set before the search, so a search that finds nothing is not repeated at each
    // read.
    if (!std::exchange(record.dataPositionSought, true))
        record.dataPosition = NSeekZip::DataPositionOf(arc, item);
    return record.dataPosition.has_value();
}

ItemTable BuildItemTable(const NFramework::CArchiveLink& link, ArchiveKind kind)
{
    const CArc& arc = *link.Last();
    // The positions of a file in disks count through them all, as the reader joins them.
    const bool inPlace = link.IsPlainFile() || link.DiskCount();
    // This starts as true for a ZIP file that can be read in place, and one unsuitable item turns
    // it off for the whole archive.
    ItemTable table{.kind = kind, .seekZipUsable = kind == ArchiveKind::Zip && inPlace};
    table.records.reserve(arc.itemCount);
    for (uint32_t item = 0; item < arc.itemCount; ++item) {
        const auto property = [&](PROPID id) { return arc.ItemProperty(item, id); };
        const auto isSet = [&](PROPID id) { return property(id).Bool().value_or(false); };
        // The value needs a name of its own, since `method` is only a view of its text.
        const PropVariant methodValue = property(kpidMethod);
        const StringView method = methodValue.Text().value_or(u"");
        const auto size = property(kpidSize).Number();
        const uint64_t packedSize = property(kpidPackSize).Number().value_or(0);
        MountItemRecord record{
            .stored = IsStoredMethod(kind, method),
            .solid = kind == ArchiveKind::Rar && isSet(kpidSolid),
            .crc = static_cast<uint32_t>(NumberOf(arc, item, kpidCRC)),
            .size = size.value_or(0),
            .packedSizeLow = static_cast<uint32_t>(packedSize),
            .mtimeLow = property(kpidMTime).Time().value_or(FILETIME{}).dwLowDateTime,
            .encrypted = isSet(kpidEncrypted),
        };
        // Of an archive of many items only a few may be read, so their local headers are left till then.
        if (table.seekZipUsable)
            table.seekZipUsable = NSeekZip::IsSeekZipReadable({
                .method = NSeekZip::ZipMethodOf(method),
                .encrypted = record.encrypted,
                .split = isSet(kpidSplitBefore) || isSet(kpidSplitAfter),
                .size = size,
                .packedSize = packedSize,
            });
        // The sum wraps at 32 bits and does not depend on the order of the items.
        table.itemCrcSum += record.crc;
        table.records.push_back(record);
    }
    return table;
}

} // namespace NDV7Z
