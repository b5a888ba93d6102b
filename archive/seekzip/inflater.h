// Inflating a deflated entry from its start, or from any of its access points, and laying further points on
// the way: a read anywhere then costs at most the decoding of one span.
#pragma once

#include "archive/seekzip/access_points.h"

namespace NSeekZip {

/// The source of an entry's compressed bytes.
struct I_ReadZip {
    /// Some bytes from `offset` on, valid until the next call; none at the end of the file.
    virtual HRESULT ReadCompressed(uint64_t offset, ByteView& data) = 0;

protected:
    ~I_ReadZip() = default;
};

/// The decoder of one raw deflate stream, which keeps the bytes that it decoded last. For one thread at a
/// time.
class ZipX {
public:
    ZipX(I_ReadZip& source, EntryBook& book) : source_(source), book_(book) {}
    ZipX(const ZipX&) = delete;
    ZipX& operator=(const ZipX&) = delete;
    ~ZipX();

    /// False when memory runs out.
    bool ZipXInit();

    /// The decoded bytes from `offset` on, valid until the next call. None when the entry ends before it, or
    /// its file cannot be read; the entry's damage when the decoding shows that, which the record keeps.
    HRESULT ReadAt(EntryRecord& entry, uint64_t offset, ByteView& data);
    /// The source now gives another entry's bytes.
    void ForgetEntry() { running_ = false; }

private:
    uint64_t DecodedEnd() const { return historyStart_ + filled_; }

    void Restart(const EntryRecord& entry, const AccessPoint* point);
    HRESULT DecodeUpTo(EntryRecord& entry, uint64_t offset);
    void MakeRoom();
    void LayPoint(EntryRecord& entry);

    I_ReadZip& source_;
    EntryBook& book_;
    z_stream stream_{};
    bool initialised_ = false;
    /// Whether the stream has a place in an entry; until it ends, it can go on from there.
    bool running_ = false;
    bool ended_ = false;
    /// Once a read has gone back, the history holds a span, so that going on backwards decodes each once.
    bool goesBack_ = false;
    uint64_t inputEnd_ = 0; ///< Offset of the compressed byte after those given to zlib.
    uint8_t lastByte_ = 0;  ///< The compressed byte that zlib took last.
    uint32_t crc_ = 0;      ///< Of the entry's data before `DecodedEnd()`.
    Bytes history_;         ///< The bytes decoded last, of which `filled_` are there.
    size_t filled_ = 0;
    uint64_t historyStart_ = 0;
    std::array<uint8_t, kWindowSize> window_;
};

} // namespace NSeekZip
