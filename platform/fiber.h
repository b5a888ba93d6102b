// Flows of control that take turns on a thread, each with a stack of its own.
#pragma once

#include <cstddef>
#include <memory>

namespace NPlatform {

/// A suspended fiber may be resumed on any thread, or destroyed; nothing on its stack is then unwound.
class Fiber {
public:
    /// Must neither return nor throw.
    using Start = void(void* argument);

    /// Stands for the calling thread, on its own stack, so that other fibers can switch back to it.
    Fiber();
    /// A fiber that runs `start` at the first switch to it; null when memory runs out. The stack has room
    /// for `stackSize` bytes of its own frames, and a guard page.
    static std::unique_ptr<Fiber> Create(size_t stackSize, Start* start, void* argument) noexcept;

    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;
    ~Fiber();

    /// Suspends this fiber, which is the running one, until another switches to it.
    void SwitchTo(Fiber& target);

private:
    struct Switch;

    Start* start_ = nullptr;
    void* argument_ = nullptr;
    void* context_ = nullptr; ///< Where it goes on.
    void* mapping_ = nullptr; ///< The guard page and the stack above it; a thread's own fiber has none.
    size_t mappingSize_ = 0;

    // What the sanitizers know the fiber by.
    const void* stackBottom_ = nullptr;
    size_t stackSize_ = 0;
    void* fakeStack_ = nullptr;
    void* threadSanitizerFiber_ = nullptr;
};

} // namespace NPlatform
