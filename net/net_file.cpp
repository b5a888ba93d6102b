#include "net/net_file.h"

#include "platform/memory.h"

namespace {

constexpr uint64_t kLargestBudget = 1 * GiB;

} // namespace

HRESULT CNetFile::NetFileOpen(StringView url)
{
    cache_.SetMemoryBudget(std::min(NPlatform::AvailableMemory() / 2, kLargestBudget));
    return source_.UrlSourceOpen(url);
}

HRESULT CNetFile::NetFileReadAt(uint64_t offset, MutableByteView buffer, size_t& done)
{
    done = 0;
    if (offset >= Size())
        return S_OK;
    buffer = buffer.first(std::min(buffer.size(), Size() - offset));
    RETURN_IF_FAILED(cache_.Read(offset, buffer, NetFileFetchThunk, this));
    done = buffer.size();
    return S_OK;
}

HRESULT CNetFile::NetFileFetchThunk(uint64_t offset, MutableByteView buffer, void* context)
{
    return static_cast<CNetFile*>(context)->NetFileFetch(offset, buffer);
}

HRESULT CNetFile::NetFileFetch(uint64_t offset, MutableByteView buffer)
{
    size_t done = 0;
    RETURN_IF_FAILED(source_.ReadAt(offset, buffer, done));
    return done == buffer.size() ? cache_.Write(offset, buffer) : E_FAIL;
}
