// Boost.Context's bare jump is used in place of its `fiber`, which would unwind a suspended stack with an
// exception, through the frames of C libraries, and switch where the sanitizers cannot be told of it.

#include "platform/fiber.h"

#include <boost/context/detail/fcontext.hpp>

#include <sys/mman.h>
#include <unistd.h>

// Each is null unless the process runs under its sanitizer.
extern "C" {
#define SANITIZER_HOOK __attribute__((weak, visibility("default")))
SANITIZER_HOOK void __sanitizer_start_switch_fiber(void** fakeStack, const void* bottom, size_t size);
SANITIZER_HOOK void __sanitizer_finish_switch_fiber(void* fakeStack, const void** oldBottom, size_t* oldSize);
SANITIZER_HOOK void __asan_unpoison_memory_region(const volatile void* address, size_t size);
SANITIZER_HOOK void* __tsan_get_current_fiber();
SANITIZER_HOOK void* __tsan_create_fiber(unsigned flags);
SANITIZER_HOOK void __tsan_destroy_fiber(void* fiber);
SANITIZER_HOOK void __tsan_switch_to_fiber(void* fiber, unsigned flags);
#undef SANITIZER_HOOK
}

namespace NPlatform {
namespace {

namespace NContext = boost::context::detail;

/// For a signal handler of the host, the loader's lazy binding and a sanitizer's larger frames. Pages that
/// are never touched cost nothing.
constexpr size_t kPlatformRoom = 256 * 1024;

} // namespace

/// Travels with a jump, on the stack of the fiber that leaves.
struct Fiber::Switch {
    Fiber* from;
    Fiber* to;

    /// The first step after every jump. It answers the fiber that now runs.
    static Fiber& Arrive(NContext::transfer_t transfer)
    {
        const auto [from, to] = *static_cast<const Switch*>(transfer.data);
        from->context_ = transfer.fctx;
        if (__sanitizer_finish_switch_fiber)
            __sanitizer_finish_switch_fiber(to->fakeStack_, &from->stackBottom_, &from->stackSize_);
        return *to;
    }

    static void Begin(NContext::transfer_t transfer)
    {
        const Fiber& fiber = Arrive(transfer);
        fiber.start_(fiber.argument_);
    }
};

Fiber::Fiber() : threadSanitizerFiber_(__tsan_get_current_fiber ? __tsan_get_current_fiber() : nullptr) {}

std::unique_ptr<Fiber> Fiber::Create(size_t stackSize, Start* start, void* argument) noexcept
{
    const auto pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t size = pageSize + stackSize + kPlatformRoom;
    std::unique_ptr<Fiber> fiber(new (std::nothrow) Fiber);
    if (!fiber)
        return nullptr;
    void* mapping =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;

    fiber->start_ = start;
    fiber->argument_ = argument;
    fiber->mapping_ = mapping;
    fiber->mappingSize_ = size;
    fiber->stackBottom_ = static_cast<char*>(mapping) + pageSize;
    fiber->stackSize_ = size - pageSize;
    fiber->context_ =
        NContext::make_fcontext(static_cast<char*>(mapping) + size, fiber->stackSize_, Switch::Begin);
    if (__tsan_create_fiber)
        fiber->threadSanitizerFiber_ = __tsan_create_fiber(0);
    return mprotect(mapping, pageSize, PROT_NONE) == 0 ? std::move(fiber) : nullptr;
}

Fiber::~Fiber()
{
    if (!mapping_)
        return;
    if (__tsan_destroy_fiber)
        __tsan_destroy_fiber(threadSanitizerFiber_);
    // The marks of frames that never returned would outlast the mapping.
    if (__asan_unpoison_memory_region)
        __asan_unpoison_memory_region(mapping_, mappingSize_);
    munmap(mapping_, mappingSize_);
}

void Fiber::SwitchTo(Fiber& target)
{
    Switch step{this, &target};
    void* const context = target.context_;
    if (__sanitizer_start_switch_fiber)
        __sanitizer_start_switch_fiber(&fakeStack_, target.stackBottom_, target.stackSize_);
    if (__tsan_switch_to_fiber)
        __tsan_switch_to_fiber(target.threadSanitizerFiber_, 0);
    Switch::Arrive(NContext::jump_fcontext(context, &step));
}

} // namespace NPlatform
