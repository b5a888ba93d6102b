// Transfers at any offset, of any length and from any address, whether or not the file is buffered.
#pragma once

#include "platform/file.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

struct ByteRange {
    uint64_t offset = 0;
    uint64_t size = 0;

    uint64_t End() const { return offset + size; }
    bool Overlaps(const ByteRange& other) const
    {
        return std::max(offset, other.offset) < std::min(End(), other.End());
    }
    bool OverlapsAny(std::span<const ByteRange> others) const
    {
        return std::ranges::any_of(others, [this](const ByteRange& other) { return Overlaps(other); });
    }
};

/// Memory that no unbuffered file refuses. It only grows.
class AlignedBuffer {
public:
    /// Makes it at least that large. Growing loses the contents, and a failure leaves it empty.
    HRESULT Reserve(size_t size);
    /// The first `size` of the reserved bytes.
    MutableByteView First(size_t size) const { return MutableByteView(data_.get(), capacity_).first(size); }

private:
    struct Free {
        void operator()(uint8_t* data) const { std::free(data); }
    };

    std::unique_ptr<uint8_t, Free> data_;
    size_t capacity_ = 0;
};

/// How far a file that grows holds data, and how far it reaches.
struct FileExtent {
    uint64_t contents = 0; ///< What lies beyond reads as zeros.
    uint64_t length = 0;   ///< At least `contents`.
    /// 0 where the file must end with what was written last, as a VHD ends with its footer. Otherwise it
    /// grows by this much at a time, ahead of its contents.
    uint64_t growthStep = 0;

    /// The block of the file system in which the last long write ended, as the file holds it: the next write
    /// in a row begins in it, and need not read it back. Only the writes through this extent may change it.
    std::optional<uint64_t> keptBlock;
    AlignedBuffer keptBytes;

    /// After the file has changed in some other way.
    void Reset(uint64_t size)
    {
        contents = length = size;
        keptBlock.reset();
    }
};

/// What an unbuffered file cannot take as it is goes through a bounce buffer; all else goes straight to the
/// system. Neither the buffer's address nor the request's alignment is learnt from a refusal: they are
/// checked against what the file takes first. One object serves any number of files, but one call at a
/// time. Nothing here throws, and a file that is not open is E_INVALIDARG.
class CDiskImageIOBase {
public:
    /// Fills the buffer unless the file ends first; `done` is the count of bytes read, 0 after a failure.
    HRESULT ReadAt(const NPlatform::File& file, uint64_t offset, MutableByteView buffer, size_t& done);
    /// The same, but a file that ends first is the failure `tooShort`.
    HRESULT ReadExactAt(const NPlatform::File& file, uint64_t offset, MutableByteView buffer,
                        HRESULT tooShort = StatusOf(SystemError::EndOfFile));
    /// The same, but what lies beyond the end of the file reads as zeros.
    HRESULT ReadPaddedAt(const NPlatform::File& file, uint64_t offset, MutableByteView buffer);

    /// Writes everything or fails. An unbuffered file that grows does so by whole sectors.
    HRESULT WriteAt(const NPlatform::File& file, uint64_t offset, ByteView data);
    /// The same, but a write beyond the contents moves them, by whole sectors. A failed one leaves the file
    /// as it was. On an unbuffered file a long write, or one beside space that holds nothing yet, takes in
    /// the whole blocks of the file system around it, with the bytes that they hold.
    HRESULT WriteGrowing(const NPlatform::File& file, FileExtent& extent, uint64_t offset, ByteView data);
    /// For a file that holds data up to its end.
    HRESULT WriteGrowing(const NPlatform::File& file, uint64_t& fileSize, uint64_t offset, ByteView data);

private:
    HRESULT EnsureBuffer(size_t size) { return bounce_.Reserve(size); }
    HRESULT ReadUnaligned(const NPlatform::File& file, uint64_t offset, MutableByteView buffer, size_t& done);
    HRESULT WriteSectors(const NPlatform::File& file, uint64_t offset, ByteView data, FileExtent* extent);
    HRESULT WriteWidened(const NPlatform::File& file, FileExtent& extent, uint64_t offset, ByteView data);
    HRESULT WriteSpan(const NPlatform::File& file, ByteRange span, uint64_t offset, ByteView data,
                      FileExtent* extent);
    HRESULT ReadEdge(const NPlatform::File& file, ByteRange edge, MutableByteView buffer,
                     const FileExtent* extent);

    AlignedBuffer bounce_;
    AlignedBuffer edge_;
};
