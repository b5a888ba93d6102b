// The owner of an operating-system handle: of a file, a device or a socket.
#pragma once

#include <utility>

namespace NPlatform {

inline constexpr int kInvalidHandle = -1;

/// Closes the handle unless it is invalid, and leaves it invalid.
void CloseHandleGuard(int* handle);

class Handle {
public:
    Handle() = default;
    explicit Handle(int native) : native_(native) {}
    Handle(Handle&& other) noexcept : native_(other.Detach()) {}
    ~Handle() { CloseHandleGuard(&native_); }

    Handle& operator=(Handle other) noexcept
    {
        std::swap(native_, other.native_);
        return *this;
    }

    explicit operator bool() const { return native_ != kInvalidHandle; }
    int Get() const { return native_; }
    [[nodiscard]] int Detach() { return std::exchange(native_, kInvalidHandle); }

private:
    int native_ = kInvalidHandle;
};

} // namespace NPlatform
