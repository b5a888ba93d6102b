// An http:// or ftp:// URL as a file of known size that can be read anywhere. All that is fetched is cached.
#pragma once

#include "net/block_cache.h"
#include "net/url_source.h"

/// For one thread at a time.
class CNetFile {
public:
    /// Call it once.
    HRESULT NetFileOpen(StringView url);
    /// Fills the buffer unless the file ends first; `done` is the count of bytes read, 0 after a failure.
    /// What failed is asked of the server afresh at the next read.
    HRESULT NetFileReadAt(uint64_t offset, MutableByteView buffer, size_t& done);

    uint64_t Size() const { return source_.Size(); }

private:
    static HRESULT NetFileFetchThunk(uint64_t offset, MutableByteView buffer, void* context);
    HRESULT NetFileFetch(uint64_t offset, MutableByteView buffer);

    CUrlSource source_;
    NNETMEM::CMemManager cache_;
};
