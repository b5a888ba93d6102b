/*
 * Keeps what decoding has shown about the entries, so that later reads can start in mid-stream and
 * a checksum need not be judged twice. `EntryBook` owns the records and holds the bytes of their
 * points to one budget, while `WindowPacker` shrinks the window that a point carries. A record
 * comes from `Find`, its running checksum from `Advance`, and its points from `AddPoint`, which
 * may drop older ones.
 */
#include "archive/seekzip/access_points.h"

#include <new>

namespace NSeekZip {
namespace {

/// Raw deflate, without zlib's header and trailer.
constexpr int kRawWindowBits = -MAX_WBITS;
constexpr int kFastestLevel = 1;
constexpr int kDefaultMemoryLevel = 8;

/// The first span; it doubles whenever an entry alone would outgrow the budget.
constexpr uint64_t kFirstSpan = 1 * MiB;

} // namespace

const AccessPoint* EntryRecord::PointBefore(uint64_t offset) const
{
    // Finds the first point beyond `offset` and takes the one before it, so a point exactly at
    // `offset` counts: with points at 1 and 2 MiB, 2 MiB gives the second, and an offset below 1
    // MiB gives null. This needs `points` in ascending order.
    const auto after = std::ranges::upper_bound(points, offset, {}, &AccessPoint::output);
    return after == points.begin() ? nullptr : &*std::prev(after);
}

size_t EntryRecord::Advance(uint64_t end, ByteView data, uint32_t& crcSoFar)
{
    if (!ExpectsCrc() || end >= *size)
        return 0;
    // Bytes beyond the entry's size stay out of the checksum: with a size of 100 and `end` at 90,
    // 20 bytes of data count as 10, and the entry is judged.
    const ByteView counted = data.first(std::min<uint64_t>(data.size(), *size - end));
    crcSoFar = static_cast<uint32_t>(crc32_z(crcSoFar, counted.data(), counted.size()));
    if (end + counted.size() == *size) {
        verified = crcSoFar == crc;
        damage = verified ? S_OK : ERR_ITEM_CRC;
    }
    return counted.size();
}

void EntryRecord::EndsAt(uint64_t end)
{
    if (size && end < *size && Succeeded(damage))
        damage = ERR_ITEM_DATA;
}

WindowPacker::~WindowPacker()
{
    if (packer_)
        deflateEnd(&*packer_);
    if (unpacker_)
        inflateEnd(&*unpacker_);
}

Bytes WindowPacker::Pack(ByteView window)
{
    if (!packer_) {
        // Emplacing zeroes the stream, which makes zlib use its own allocator. A failed init
        // empties the optional again, since the destructor takes a filled one for an initialised
        // stream.
        packer_.emplace();
        if (deflateInit2(&*packer_, kFastestLevel, Z_DEFLATED, kRawWindowBits, kDefaultMemoryLevel,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            packer_.reset();
            throw std::bad_alloc();
        }
    }
    z_stream& stream = *packer_;
    deflateReset(&stream);
    Bytes packed(deflateBound(&stream, window.size()));
    stream.next_in = const_cast<Bytef*>(window.data());
    stream.avail_in = static_cast<uInt>(window.size());
    stream.next_out = packed.data();
    stream.avail_out = static_cast<uInt>(packed.size());
    // The bound makes room for all of it, so the stream ends in this one call.
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        throw std::bad_alloc();
    packed.resize(stream.total_out);
    // The budget counts capacity, so slack left from the bound would use it up.
    packed.shrink_to_fit();
    return packed;
}

bool WindowPacker::Unpack(ByteView packed, MutableByteView window, size_t& size)
{
    if (!unpacker_) {
        unpacker_.emplace();
        if (inflateInit2(&*unpacker_, kRawWindowBits) != Z_OK) {
            unpacker_.reset();
            return false;
        }
    }
    z_stream& stream = *unpacker_;
    inflateReset(&stream);
    stream.next_in = const_cast<Bytef*>(packed.data());
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = window.data();
    stream.avail_out = static_cast<uInt>(window.size());
    const bool ended = inflate(&stream, Z_FINISH) == Z_STREAM_END;
    size = stream.total_out;
    return ended;
}

EntryRecord& EntryBook::Find(uint64_t dataPosition, bool stored)
{
    EntryRecord& entry = entries_[{dataPosition, stored}];
    if (entry.span == 0)
        entry.span = kFirstSpan;
    entry.lastUse = ++useClock_;
    return entry;
}

void EntryBook::Expect(uint64_t dataPosition, bool stored, uint64_t size, uint32_t crc)
{
    EntryRecord& entry = Find(dataPosition, stored);
    // Repeating the same expectations keeps the points and the verdict.
    if (entry.size == size && entry.crc == crc)
        return;
    // The checksums that the points carry may stem from other expectations.
    DropPoints(entry);
    entry.size = size;
    entry.crc = crc;
    entry.damage = S_OK;
    entry.verified = false;
    entry.checkedSize = 0;
    entry.checkedCrc = 0;
}

void EntryBook::AddPoint(EntryRecord& entry, AccessPoint point)
{
    // Counted before the move, which takes the window out of `point`.
    pointBytes_ += BytesOf(point);
    entry.points.push_back(std::move(point));
    // This ends in any case: a turn drops all points of another entry or thins out this one, down
    // to none if need be.
    while (pointBytes_ > pointBudget_) {
        EntryRecord* oldest = nullptr;
        for (auto& [key, other] : entries_) {
            if (&other != &entry && !other.points.empty() && (!oldest || other.lastUse < oldest->lastUse))
                oldest = &other;
        }
        if (oldest)
            DropPoints(*oldest);
        else
            ThinOut(entry);
    }
}

void EntryBook::DropPoints(EntryRecord& entry)
{
    for (const AccessPoint& point : entry.points)
        pointBytes_ -= BytesOf(point);
    entry.points = {};
    entry.span = kFirstSpan;
}

void EntryBook::ThinOut(EntryRecord& entry)
{
    // Of points one span apart, every second stays: they are then two spans apart.
    const uint64_t span = entry.span * 2;
    std::vector<AccessPoint> kept;
    // Index 1 comes first because the stream's start already serves as a point at 0: of 1, 2, 3
    // and 4 MiB, 2 and 4 stay. A lone point goes.
    for (size_t index = 1; index < entry.points.size(); index += 2)
        kept.push_back(entry.points[index]);
    // `DropPoints` also resets the span, so the doubled one must be set after it, and the kept
    // points are counted anew.
    DropPoints(entry);
    for (const AccessPoint& point : kept)
        pointBytes_ += BytesOf(point);
    entry.points = std::move(kept);
    entry.span = span;
}

} // namespace NSeekZip
