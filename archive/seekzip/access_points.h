// What the reader learns of the entries that it decodes: where a deflate stream can be taken up again, and
// whether an entry turned out to match its checksum. A read at any offset of a deflated entry then costs the
// decoding of one span, from the point before it.
#pragma once

#include "frame/bytes.h"
#include "tarvolo/status.h"

#include <map>
#include <memory>

#include <zlib.h>

namespace NSeekZip {

/// The sliding window of deflate: how far back a block may refer.
inline constexpr size_t kWindowSize = size_t{1} << MAX_WBITS;

/// A boundary between two blocks of a deflate stream, and what the blocks after it need of the data before
/// it.
struct AccessPoint {
    uint64_t output; ///< Offset in the entry's data.
    uint64_t input;  ///< Offset in its compressed data of the first byte that the decoder has not taken.
    uint8_t bits;    ///< How many bits of the byte before `input` belong to the blocks after the point.
    uint8_t value;   ///< Those bits, at the bottom.
    uint32_t crc;    ///< Of the data before `output`.
    Bytes window;    ///< The data before `output`, as much as a block may refer to, compressed.
};

struct EntryRecord {
    /// As the archive tells them, if it does. A crc of 0 stands for none.
    std::optional<uint64_t> size;
    uint32_t crc = 0;
    /// ERR_ITEM_CRC or ERR_ITEM_DATA once the entry is found damaged: every later read fails.
    HRESULT damage = S_OK;
    bool verified = false;
    /// A stored entry that is read from its start is checked as it goes: the crc of the bytes before this.
    uint64_t checkedSize = 0;
    uint32_t checkedCrc = 0;

    /// Ascending, at least `span` apart.
    std::vector<AccessPoint> points;
    uint64_t span = 0;
    uint64_t lastUse = 0;

    bool ExpectsCrc() const { return size && crc != 0 && !verified && Succeeded(damage); }
    /// Null for the start of the stream.
    const AccessPoint* PointBefore(uint64_t offset) const;
    /// The data end there; short of the entry's size, it is damaged.
    void EndsAt(uint64_t end);
    uint64_t LastPointOutput() const { return points.empty() ? 0 : points.back().output; }
    /// `crcSoFar`, of the data before `end`, goes on over `data`, which follows it. At the entry's end the
    /// entry is judged. Answers how many bytes were counted.
    size_t Advance(uint64_t end, ByteView data, uint32_t& crcSoFar);
};

/// Packs the windows of access points. Most data shrink well even at zlib's fastest level.
class WindowPacker {
public:
    WindowPacker() = default;
    WindowPacker(const WindowPacker&) = delete;
    WindowPacker& operator=(const WindowPacker&) = delete;
    ~WindowPacker();

    /// Throws when memory runs out.
    Bytes Pack(ByteView window);
    /// False when it cannot: memory ran out.
    [[nodiscard]] bool Unpack(ByteView packed, MutableByteView window, size_t& size);

private:
    std::optional<z_stream> packer_;
    std::optional<z_stream> unpacker_;
};

/// All that is known of the entries of one file. The access points of all of them share one budget, so their
/// memory stays bounded however large the entries are.
class EntryBook {
public:
    explicit EntryBook(size_t pointBudget) : pointBudget_(pointBudget) {}

    /// Makes the record if there is none. It stays where it is for as long as the book lives.
    EntryRecord& Find(uint64_t dataPosition, bool stored);
    /// Tells what the entry should hold. Changing that forgets what was found.
    void Expect(uint64_t dataPosition, bool stored, uint64_t size, uint32_t crc);

    /// Adds a point behind the entry's last. To stay within the budget, the points of the entry used longest
    /// ago go first; if there are no others, every other point of this entry goes, and its span doubles.
    void AddPoint(EntryRecord& entry, AccessPoint point);

    WindowPacker& Packer() { return packer_; }
    size_t PointBytes() const { return pointBytes_; }

private:
    static size_t BytesOf(const AccessPoint& point) { return sizeof point + point.window.capacity(); }
    void DropPoints(EntryRecord& entry);
    void ThinOut(EntryRecord& entry);

    const size_t pointBudget_;
    size_t pointBytes_ = 0;
    uint64_t useClock_ = 0;
    std::map<std::pair<uint64_t, bool>, EntryRecord> entries_;
    WindowPacker packer_;
};

} // namespace NSeekZip
