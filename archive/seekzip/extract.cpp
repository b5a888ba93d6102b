/*
 * Extracts items of a ZIP archive by reading their data at known positions instead of through the
 * archive library. `BuildSeekZipTable` first turns the archive's properties into records, and
 * gives up on the whole archive if one item does not qualify. `SeekZipExtract` takes such a table,
 * tells the host the total, and handles the chosen items one by one: get a stream, read, write,
 * check the crc, report the result.
 */
#include "archive/seekzip/extract.h"

#include "platform/error.h"

#include <numeric>

#include <zlib.h>

using namespace NDVModule;

namespace NSeekZip {
namespace {

constexpr uint64_t kLongestPiece = 128 * KiB;

/// No more than the item has left, whatever its stream inflates to; none when it is damaged.
ByteView ReadPiece(ISeekZipInterface& reader, const SeekZipItemRecord& item, uint64_t position)
{
    const uint64_t left = item.size - position;
    const uint8_t* data = nullptr;
    auto length = static_cast<uint32_t>(std::min(left, kLongestPiece));
    if (Failed(reader.Read(item.dataPosition, item.stored, position, &data, &length)))
        return {};
    return {data, std::min<uint64_t>(length, left)};
}

HRESULT SeekZipExtractItem(ISeekZipInterface& reader, const SeekZipItemRecord& item, uint32_t index,
                           ExtractMode testMode, uint64_t completedBefore, IDVExtractCallback& callback)
{
    ComPtr<IDVItemOutStream> stream;
    const HRESULT status = callback.GetStream(index, testMode, stream.Put());
    if (Failed(status))
        return status == S_FALSE ? S_OK : status;
    // A host finishes its file when it hears the result, so the stream is let go first.
    const auto report = [&](HRESULT result) {
        stream.Reset();
        return callback.SetOperationResult(result);
    };

    uLong crc = 0;
    for (uint64_t position = 0; position < item.size;) {
        const ByteView piece = ReadPiece(reader, item, position);
        // An empty piece must end the item: `position` would stand still and the loop would not
        // finish.
        if (piece.empty())
            return report(ERR_ITEM_DATA);
        // Without a stream the item is still read and its crc checked; only the writing falls
        // away.
        if (stream) {
            uint32_t written = 0;
            RETURN_IF_FAILED(stream->Write(piece.data(), static_cast<uint32_t>(piece.size()), &written));
            // A write that fails ends the whole extraction, while one that takes too little
            // becomes this item's result. The error is fetched before `report` lets the stream go,
            // which could change it.
            if (written != piece.size())
                return report(NPlatform::HResultFromLastError());
        }
        const uint64_t completed = completedBefore + position;
        RETURN_IF_FAILED(callback.SetCompleted(&completed));
        crc = crc32_z(crc, piece.data(), piece.size());
        position += piece.size();
    }
    // An item of size 0 skips the loop and leaves `crc` at 0, the checksum of no data.
    return report(item.crc == 0 || item.crc == crc ? S_OK : ERR_ITEM_CRC);
}

} // namespace

std::optional<uint64_t> DataPositionOf(const NFramework::CArc& arc, uint32_t index)
{
    return arc.ItemProperty(index, kpidPosition).Number();
}

bool IsSeekZipReadable(const SeekZipFacts& facts)
{
    if (facts.method == ZipMethod::Other || facts.encrypted || facts.split || !facts.size)
        return false;
    // The reader does not know where an entry ends, and would hand out the bytes behind it.
    return facts.method != ZipMethod::Store || *facts.size <= facts.packedSize;
}

std::optional<SeekZipItemRecord> SeekZipRecordOf(const NFramework::CArc& arc, uint32_t index)
{
    const auto property = [&](PROPID id) { return arc.ItemProperty(index, id); };
    const auto isSet = [&](PROPID id) { return property(id).Bool().value_or(false); };

    // Flags that the archive does not tell count as unset, and a missing packed size as 0, which
    // turns away a stored item unless its size is 0 too.
    const SeekZipFacts facts{
        .method = ZipMethodOf(property(kpidMethod).Text().value_or(u"")),
        .encrypted = isSet(kpidEncrypted),
        .split = isSet(kpidSplitBefore) || isSet(kpidSplitAfter),
        .size = property(kpidSize).Number(),
        .packedSize = property(kpidPackSize).Number().value_or(0),
    };
    if (!IsSeekZipReadable(facts))
        return std::nullopt;
    // Asked last, since finding the position means reading the local header; items already turned
    // away spare that.
    const auto dataPosition = DataPositionOf(arc, index);
    if (!dataPosition)
        return std::nullopt;
    return SeekZipItemRecord{*facts.size, *dataPosition, property(kpidCRC).UInt32().value_or(0),
                             facts.method == ZipMethod::Store};
}

std::optional<SeekZipTable> BuildSeekZipTable(const NFramework::CArc& arc)
{
    SeekZipTable table;
    table.reserve(arc.itemCount);
    for (uint32_t index = 0; index < arc.itemCount; ++index) {
        const auto record = SeekZipRecordOf(arc, index);
        // As no item is skipped, a record's place in the table is the item's index in the archive,
        // on which `SeekZipExtract` relies.
        if (!record)
            return std::nullopt;
        table.push_back(*record);
    }
    return table;
}

HRESULT SeekZipExtract(ISeekZipInterface& reader, const SeekZipTable& table, NDV7Z::ItemSelection items,
                       ExtractMode testMode, IDVExtractCallback& callback)
{
    // Must come before the loops below, which use the indices on `table` without a bounds check.
    if (items.count == 0 || !items.FitsArchiveOf(table.size()))
        return E_INVALIDARG;
    std::vector<uint32_t> indices(items.IsAll() ? table.size() : items.count);
    if (items.IsAll())
        std::iota(indices.begin(), indices.end(), 0u);
    else
        std::copy_n(items.indices, items.count, indices.begin());

    uint64_t total = 0;
    for (const uint32_t index : indices)
        total += table[index].size;
    RETURN_IF_FAILED(callback.SetTotal(total));

    for (uint64_t completed = 0; const uint32_t index : indices) {
        RETURN_IF_FAILED(SeekZipExtractItem(reader, table[index], index, testMode, completed, callback));
        // Moves on by the full size even if the item broke off early, so progress stays in step
        // with the total: items of 10, 20 and 30 bytes start at 0, 10 and 30.
        completed += table[index].size;
    }
    return S_OK;
}

} // namespace NSeekZip
