// The temporary file that takes the cache's blocks once the memory budget is used up.
#pragma once

#include "frame/aligned_io.h"

namespace NNETMEM {

/// It only grows, and is gone when this is. For one thread at a time.
class CCacheSpillFile : private CDiskImageIOBase {
public:
    HRESULT CreateCacheSpillFile(NPlatform::Buffering buffering) { return file_.CreateTemporary(buffering); }
    bool IsCreated() const { return file_.IsOpen(); }

    /// `offset` receives where the bytes went.
    HRESULT Append(ByteView data, uint64_t& offset)
    {
        RETURN_IF_FAILED(file_.GetSize(offset));
        return SpillFileWrite(offset, data);
    }

    HRESULT SpillFileRead(uint64_t offset, MutableByteView buffer)
    {
        return ReadExactAt(file_, offset, buffer);
    }
    HRESULT SpillFileWrite(uint64_t offset, ByteView data) { return WriteAt(file_, offset, data); }

private:
    NPlatform::File file_;
};

} // namespace NNETMEM
