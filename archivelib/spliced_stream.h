// What a handler in front of a stock one shows it of a volume: runs of the volume, and bytes of its own in
// place of others.
#pragma once

#include "archivelib/binary_interface.h"
#include "frame/bytes.h"

#include <vector>

namespace NArchiveLib {

/// A run of the stream as it is shown: bytes of the volume, or bytes of our own.
struct Piece {
    uint64_t from = 0; ///< In the volume, when `bytes` is empty.
    uint64_t size = 0;
    Bytes bytes;
};

/// The pieces, one after the other.
class SplicedStream final : public LibraryObject<IInStream, IStreamGetSize> {
public:
    SplicedStream(ComPtr<IInStream> volume, std::vector<Piece> pieces);

    HRESULT Read(void* data, uint32_t size, uint32_t* done) noexcept override;
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* position) noexcept override;
    HRESULT GetSize(uint64_t* size) noexcept override;

private:
    const ComPtr<IInStream> volume_;
    const std::vector<Piece> pieces_;
    std::vector<uint64_t> starts_; ///< Where each piece begins.
    uint64_t size_ = 0;
    uint64_t position_ = 0;
};

/// Builds the pieces of a volume as its headers are walked in order.
class PieceList {
public:
    /// Shows the volume as it is up to `end`.
    void KeepUpTo(uint64_t end);
    /// Shows nothing of the volume up to `end`.
    void DropUpTo(uint64_t end);
    /// Shows `bytes`, in place of the volume up to `end`.
    void ReplaceUpTo(uint64_t end, Bytes bytes);

    bool Changed() const { return changed_; }
    /// The volume as the pieces show it, the rest of it as it is.
    ComPtr<IInStream> Stream(const ComPtr<IInStream>& volume, uint64_t volumeSize);

private:
    std::vector<Piece> pieces_;
    uint64_t kept_ = 0; ///< The volume before this is in the pieces.
    bool changed_ = false;
};

/// Headers mostly lie close together, so they are read a block at a time.
class VolumeBytes {
public:
    VolumeBytes(IInStream& volume, uint64_t size) : volume_(volume), size_(size) {}

    uint64_t Size() const { return size_; }

    /// `size` bytes at `position`, or as many as there are, valid until the next call.
    HRESULT Get(uint64_t position, size_t size, ByteView& bytes);

private:
    static constexpr size_t kBlockSize = 64 * KiB;

    IInStream& volume_;
    const uint64_t size_;
    Bytes block_;
    uint64_t start_ = 0;
};

} // namespace NArchiveLib
