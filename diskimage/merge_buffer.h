// Copy on write: a new block must hold, around the bytes that are written, what the disk showed there before.
#pragma once

#include "diskimage/block_table.h"

/// It works piece by piece, so its memory does not depend on the block size that a header claims.
class MergeBuffer {
public:
    /// Writes a range of the disk to `target` in the file: as `disk` reads it now, but with `data` in place
    /// of the bytes at `dataOffset`.
    HRESULT WriteMerged(ByteSpace& file, uint64_t target, ByteRange range, const DiskReader& disk,
                        uint64_t dataOffset, ByteView data);

    /// Whether the disk already holds these bytes.
    HRESULT ReadsAs(const DiskReader& disk, uint64_t offset, ByteView data, bool& same);
    HRESULT ReadsAsZeros(const DiskReader& disk, ByteRange range, bool& zeros);

private:
    template <class Matches>
    HRESULT Compare(const DiskReader& disk, ByteRange range, bool& same, Matches&& matches);

    AlignedBuffer buffer_;
};
