// The files in which VHD, VDI and VMDK images live.
#pragma once

#include "diskimage/aligned_io.h"

#include <algorithm>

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

/// The bytes into which an image's offsets point: one file, or several in a row.
class ByteSpace {
public:
    virtual uint64_t Size() const = 0;
    /// What lies beyond the end reads as zeros.
    virtual HRESULT ReadAt(uint64_t offset, MutableByteView buffer) = 0;
    /// A write beyond the end moves it, by whole sectors.
    virtual HRESULT WriteAt(uint64_t offset, ByteView data) = 0;

protected:
    ~ByteSpace() = default;
};

/// A file is opened for reading, and for writing only once it is known to be an image: that locks out its
/// other readers.
class ImageFile final : public ByteSpace {
public:
    /// All the files of an image share its `io`, which outlives them.
    explicit ImageFile(CDiskImageIOBase& io) : io_(&io) {}

    HRESULT Open(StringView path);
    /// Fails when the name is taken.
    HRESULT Create(StringView path);
    /// A file that is protected or in use stays open for reading, which sets `readOnly`.
    HRESULT ReopenWritable(bool& readOnly);
    HRESULT ReopenReadOnly();

    const String& Path() const { return file_.Path(); }
    bool HoldsWholeSectors() const;
    HRESULT SetSize(uint64_t size);

    uint64_t Size() const override { return size_; }
    HRESULT ReadAt(uint64_t offset, MutableByteView buffer) override;
    HRESULT WriteAt(uint64_t offset, ByteView data) override;

private:
    CDiskImageIOBase* io_;
    NPlatform::File file_;
    uint64_t size_ = 0;
};
