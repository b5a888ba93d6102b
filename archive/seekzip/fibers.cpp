#include "archive/seekzip/fibers.h"

#include <utility>

namespace NSeekZip {
namespace {

constexpr size_t kStackSize = 16 * 1024;

/// After a switch a fiber may run on another thread, so the compiler must not keep this address across one.
[[gnu::noinline]] FiberThreadRecord*& ThreadRecord()
{
    thread_local FiberThreadRecord* record = nullptr;
    FiberThreadRecord** address = &record;
    asm volatile("" : "+r"(address));
    return *address;
}

void RunDeferredCall()
{
    FiberThreadRecord& record = *ThreadRecord();
    if (DeferredCall* call = std::exchange(record.deferredCall, nullptr))
        call(record.lastFiber);
}

/// Lives in the frame of `FiberCreate`.
struct FiberStartBlock {
    Fiber* creator;
    FiberEntry* entry;
    void* argument;
};

void FiberStartThunk(void* startBlock)
{
    const FiberStartBlock start = *static_cast<const FiberStartBlock*>(startBlock);
    FiberSwitch(start.creator);
    FiberSwitch(start.entry(start.argument), [](Fiber* finished) { std::default_delete<Fiber>()(finished); });
}

} // namespace

Fiber* FiberEnter(FiberThreadRecord& record)
{
    FiberThreadRecord*& current = ThreadRecord();
    if (!current) {
        current = &record;
        record.currentFiber = &record.mainFiber;
    }
    ++current->nesting;
    return &current->mainFiber;
}

void FiberLeave()
{
    FiberThreadRecord*& current = ThreadRecord();
    if (--current->nesting == 0)
        current = nullptr;
}

Fiber* FiberCurrent()
{
    return ThreadRecord()->currentFiber;
}

void FiberSwitch(Fiber* target, DeferredCall* deferredCall)
{
    FiberThreadRecord& record = *ThreadRecord();
    record.deferredCall = deferredCall;
    record.lastFiber = std::exchange(record.currentFiber, target ? target : &record.mainFiber);
    if (record.lastFiber != record.currentFiber)
        record.lastFiber->SwitchTo(*record.currentFiber);
    RunDeferredCall();
}

std::unique_ptr<Fiber> FiberCreate(FiberEntry* entry, void* argument)
{
    FiberThreadRecord record;
    FiberEnter(record);
    FiberStartBlock start{FiberCurrent(), entry, argument};
    auto fiber = Fiber::Create(kStackSize, FiberStartThunk, &start);
    if (fiber)
        FiberSwitch(fiber.get());
    FiberLeave();
    return fiber;
}

} // namespace NSeekZip
