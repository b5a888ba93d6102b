// Switching between fibers. A thread is in fiber mode from its outermost `FiberEnter` to the matching
// `FiberLeave`, and only then may it switch. Fibers outlive that mode, and may be resumed on another thread.
#pragma once

#include "platform/fiber.h"

namespace NSeekZip {

using NPlatform::Fiber;

/// Runs in the fiber that a switch resumes, and is told which fiber made the switch.
using DeferredCall = void(Fiber* lastFiber);

/// Lives in the frame of the thread's outermost `FiberEnter`.
struct FiberThreadRecord {
    unsigned nesting = 0;
    Fiber mainFiber;
    Fiber* currentFiber = nullptr;
    Fiber* lastFiber = nullptr;
    DeferredCall* deferredCall = nullptr;
};

/// Answers the thread's main fiber. In fiber mode already, it leaves `record` unused.
Fiber* FiberEnter(FiberThreadRecord& record);
void FiberLeave();

/// The fiber that runs on this thread, which is in fiber mode.
Fiber* FiberCurrent();

/// A null target is the main fiber.
void FiberSwitch(Fiber* target, DeferredCall* deferredCall = nullptr);

/// Answers the fiber to go on with, or null for the main fiber.
using FiberEntry = Fiber*(void* argument) noexcept;

/// A fiber that runs `entry` at the first switch to it; null when it cannot be made. If the entry returns,
/// the fiber that runs next deletes it, and the caller must let go of it.
std::unique_ptr<Fiber> FiberCreate(FiberEntry* entry, void* argument);

} // namespace NSeekZip
