// Inflating on demand. zlib's callback decoder pulls its input and pushes its output; run in a fiber, it can
// be left in the middle of an entry until more is wanted.
#pragma once

#include "archive/seekzip/fibers.h"
#include "tarvolo/status.h"
#include "tarvolo/types.h"

#include <zlib.h>

namespace NSeekZip {

/// The two sides of the decoder.
struct I_InOut {
    /// No bytes stop the decoder.
    virtual ByteView FiberIn() = 0;
    /// False stops the decoder.
    virtual bool FiberOut(ByteView chunk) = 0;

protected:
    ~I_InOut() = default;
};

/// The decoder of raw deflate data. Its chunks are parts of its window.
class ZipX {
public:
    ZipX() = default;
    ZipX(const ZipX&) = delete;
    ZipX& operator=(const ZipX&) = delete;
    ~ZipX() { inflateBackEnd(&stream_); }

    bool ZipXInit();
    /// Decodes from the first byte until the data ends, turns out bad, or a side stops it.
    void ZipXRun(I_InOut& sides);

private:
    z_stream stream_{};
    std::array<uint8_t, size_t{1} << MAX_WBITS> window_;
};

/// The source of an entry's compressed bytes.
struct I_ReadZip {
    /// Some bytes from `offset` on, valid until the next call; none at the end of the file.
    virtual HRESULT ReadCompressed(uint64_t offset, ByteView& data) = 0;

protected:
    ~I_ReadZip() = default;
};

/// The bridge between a reader and the decoder in its fiber. For one thread at a time.
class ClsF final : private I_InOut {
public:
    explicit ClsF(I_ReadZip& reader) : reader_(reader) {}

    /// False when memory runs out.
    bool Init();

    /// The decoded bytes from `offset` to the end of their chunk, valid until the next call; none when the
    /// entry ends, is damaged or cannot be read before that. Going back before the chunk decodes anew.
    ByteView FiberRead(uint64_t offset);
    /// The reader now gives another entry's bytes.
    void ForgetEntry() { outputPosition_ = kNotBegun; }

private:
    enum class State { Idle, WantsInput, HasOutput };

    static constexpr uint64_t kNotBegun = ~uint64_t{0};

    // These run in the decoder's fiber.
    static Fiber* InflateFiberProc(void* bridge) noexcept;
    ByteView FiberIn() override;
    bool FiberOut(ByteView chunk) override;
    void Suspend(State state);

    void Restart();
    ByteView DecodeUpTo(uint64_t offset);
    void Resume() { FiberSwitch(fiber_.get()); }

    I_ReadZip& reader_;
    ZipX inflater_;
    State state_ = State::Idle;
    uint64_t inputPosition_ = 0;          ///< Of the next compressed byte that the decoder wants.
    uint64_t outputPosition_ = kNotBegun; ///< Of the chunk's first byte.
    ByteView input_;
    ByteView chunk_; ///< Emptied to let the decoder go on.
    std::unique_ptr<Fiber> fiber_;
    Fiber* callerFiber_ = nullptr;
};

} // namespace NSeekZip
