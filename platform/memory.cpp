#include "platform/memory.h"

#include <fstream>
#include <limits>

#include <sys/mman.h>

namespace NPlatform {
namespace {

std::optional<uint64_t> g_pretendedMemory;

} // namespace

uint64_t AvailableMemory()
{
    if (g_pretendedMemory)
        return *g_pretendedMemory;
    // Unlike the free memory that `sysinfo` reports, this counts what the file cache would give up.
    std::ifstream lines("/proc/meminfo");
    std::string name;
    for (uint64_t kibibytes = 0; lines >> name >> kibibytes;) {
        if (name == "MemAvailable:")
            return kibibytes * KiB;
        lines.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

void SetAvailableMemory(std::optional<uint64_t> bytes)
{
    g_pretendedMemory = bytes;
}

std::shared_ptr<uint8_t[]> AllocateLargePage()
{
    // The page must lie at a multiple of its size. What is mapped around it is never touched.
    constexpr size_t kMappedSize = 2 * kLargePageSize;
    void* const mapping =
        mmap(nullptr, kMappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    void* page = mapping;
    size_t room = kMappedSize;
    std::align(kLargePageSize, kLargePageSize, page, room);
    madvise(page, kLargePageSize, MADV_HUGEPAGE);
    return {static_cast<uint8_t*>(page), [mapping](uint8_t*) { munmap(mapping, kMappedSize); }};
}

} // namespace NPlatform
