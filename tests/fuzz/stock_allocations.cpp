// The distribution's archive library allocates whatever a header claims, and copes when that fails. Under
// AddressSanitizer it would end the run instead, so here such a request fails as it does on a real machine.
// The few arrays that our own code allocates this way have limits of their own, below this one.

#include "tarvolo/types.h"

#include <new>

#pragma GCC visibility push(default)

void* operator new[](size_t size)
{
    constexpr size_t kLargestArray = 280 * MiB;
    if (size > kLargestArray)
        throw std::bad_alloc();
    return operator new(size);
}

void operator delete[](void* block) noexcept
{
    operator delete(block);
}

void operator delete[](void* block, size_t) noexcept
{
    operator delete(block);
}

#pragma GCC visibility pop
