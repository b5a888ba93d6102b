/*
 * Holds a disk's chunks in memory or in a temporary file, and finds each by its index. A read
 * looks in memory first, then in the file's slots, and gets zeros where neither has the chunk. The
 * first write settles the place: memory is tried, and the file is created only once that is
 * refused. RamStoreInit comes first, since it sizes the table that writes are checked against.
 */
#include "diskimage/ramdisk/chunk_store.h"

#include "frame/blocks.h"
#include "frame/bytes.h"

namespace NRAM {
namespace {

constexpr uint64_t kPageSize = 1 * MiB;
/// At this size the tables alone take 120 MiB.
constexpr uint64_t kLargestDisk = 640 * GiB;

} // namespace

HRESULT CRamOverflowFile::RamOverflowInit(size_t chunkCount)
{
    slots_.assign(chunkCount, kNoSlot);
    // The system's cache would hold in memory what the budget is meant to keep out of it.
    return file_.CreateTemporary(NPlatform::Buffering::Unbuffered);
}

HRESULT CRamOverflowFile::RamOverflowRead(size_t chunk, size_t offset, MutableByteView buffer)
{
    if (HasSlot(chunk))
        return io_.ReadExactAt(file_, slots_[chunk] * kChunkSize + offset, buffer);
    FillWithZeros(buffer);
    return S_OK;
}

HRESULT CRamOverflowFile::RamOverflowWrite(size_t chunk, size_t offset, ByteView data)
{
    if (!HasSlot(chunk))
        RETURN_IF_FAILED(RamOverflowAddSlot(chunk));
    return io_.WriteAt(file_, slots_[chunk] * kChunkSize + offset, data);
}

HRESULT CRamOverflowFile::RamOverflowAddSlot(size_t chunk)
{
    if (!file_.IsOpen())
        return E_INVALIDARG;
    // The file grows before the slot is recorded, so a failure here leaves the chunk without one
    // and the next attempt takes the same place. With two slots in use, the file goes from 128 to
    // 192 KiB and the chunk gets slot 2, at offset 128 KiB.
    RETURN_IF_FAILED(file_.SetSize(fileEnd_ + kChunkSize));
    slots_[chunk] = static_cast<uint32_t>(fileEnd_ / kChunkSize);
    fileEnd_ += kChunkSize;
    return S_OK;
}

HRESULT CRamChunkStore::RamStoreInit(uint64_t diskSize, uint64_t memoryBudget)
{
    if (diskSize > kLargestDisk)
        return ERR_DISK_RAM_TOO_LARGE;
    chunks_.resize(DivideRoundingUp(diskSize, kChunkSize));
    memoryBudget_ = memoryBudget;
    return S_OK;
}

HRESULT CRamChunkStore::RamStoreRead(size_t chunk, size_t offset, MutableByteView buffer)
{
    if (chunk < chunks_.size() && chunks_[chunk])
        std::copy_n(chunks_[chunk] + offset, buffer.size(), buffer.data());
    else if (overflow_)
        return overflow_->RamOverflowRead(chunk, offset, buffer);
    else
        FillWithZeros(buffer);
    return S_OK;
}

HRESULT CRamChunkStore::RamStoreWrite(size_t chunk, size_t offset, ByteView data)
{
    if (chunk >= chunks_.size())
        return E_INVALIDARG;
    uint8_t*& memory = chunks_[chunk];
    // A chunk that has a slot must never get memory as well: reads prefer memory and would miss
    // what the file holds.
    if (!memory && !(overflow_ && overflow_->HasSlot(chunk)))
        memory = RamStoreAllocChunk();
    if (memory) {
        std::copy_n(data.data(), data.size(), memory + offset);
        return S_OK;
    }
    // The overflow object stays even if its init fails, so creating the file is tried once; later
    // writes that need it fail in RamOverflowAddSlot.
    if (!overflow_)
        RETURN_IF_FAILED(overflow_.emplace().RamOverflowInit(chunks_.size()));
    return overflow_->RamOverflowWrite(chunk, offset, data);
}

uint8_t* CRamChunkStore::RamStoreAllocChunk()
{
    if (restOfPage_.empty()) {
        // Only whole pages count: a budget of 2.5 MiB gives two pages, or 32 chunks, and one below
        // 1 MiB sends every chunk to the file.
        if (pages_.size() >= memoryBudget_ / kPageSize)
            return nullptr;
        NPlatform::Pages page = NPlatform::AllocatePages(kPageSize);
        if (!page)
            return nullptr;
        restOfPage_ = {pages_.emplace_back(std::move(page)).get(), kPageSize};
    }
    return std::exchange(restOfPage_, restOfPage_.subspan(kChunkSize)).data();
}

} // namespace NRAM
