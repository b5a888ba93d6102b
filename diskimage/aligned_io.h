// Transfers at any offset, of any length and from any address, whether or not the file is buffered.
#pragma once

#include "platform/file.h"

#include <cstdlib>
#include <memory>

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

/// What an unbuffered file cannot take as it is goes through a bounce buffer; all else goes straight to the
/// system. One object serves any number of files, but one call at a time. Nothing here throws, and a file
/// that is not open is E_INVALIDARG.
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
    /// The same, but a write beyond `fileSize` moves it, by whole sectors. A failed one leaves it as it was.
    HRESULT WriteGrowing(const NPlatform::File& file, uint64_t& fileSize, uint64_t offset, ByteView data);

private:
    HRESULT EnsureBuffer(size_t size) { return bounce_.Reserve(size); }
    HRESULT ReadUnaligned(const NPlatform::File& file, uint64_t offset, MutableByteView buffer, size_t& done);
    HRESULT WriteUnaligned(const NPlatform::File& file, uint64_t offset, ByteView data);

    AlignedBuffer bounce_;
};
