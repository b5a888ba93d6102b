/*
 * Maps private anonymous memory and unmaps it again, with the size that the deleter carries since
 * `munmap` needs it.
 */
#include "platform/pages.h"

#include <sys/mman.h>

namespace NPlatform {

void ReleasePages::operator()(uint8_t* pages) const
{
    munmap(pages, size);
}

Pages AllocatePages(size_t size)
{
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return Pages(pages == MAP_FAILED ? nullptr : static_cast<uint8_t*>(pages), {size});
}

} // namespace NPlatform
