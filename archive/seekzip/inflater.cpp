#include "archive/seekzip/inflater.h"

#include <utility>

namespace NSeekZip {
namespace {

unsigned InflateInThunk(void* sides, z_const unsigned char** input)
{
    const ByteView bytes = static_cast<I_InOut*>(sides)->FiberIn();
    *input = const_cast<unsigned char*>(bytes.data());
    return static_cast<unsigned>(bytes.size());
}

int InflateOutThunk(void* sides, unsigned char* chunk, unsigned length)
{
    return static_cast<I_InOut*>(sides)->FiberOut({chunk, length}) ? Z_OK : Z_BUF_ERROR;
}

} // namespace

bool ZipX::ZipXInit()
{
    return inflateBackInit(&stream_, MAX_WBITS, window_.data()) == Z_OK;
}

void ZipX::ZipXRun(I_InOut& sides)
{
    // This decoder lets bad data refer to a part of the window that it has not written yet.
    window_.fill(0);
    stream_.next_in = nullptr;
    // The reader knows how many bytes it expects, so why they ended is of no use to it.
    inflateBack(&stream_, InflateInThunk, &sides, InflateOutThunk, &sides);
}

bool ClsF::Init()
{
    if (inflater_.ZipXInit())
        fiber_ = FiberCreate(InflateFiberProc, this);
    return fiber_ != nullptr;
}

Fiber* ClsF::InflateFiberProc(void* bridge) noexcept
{
    for (ClsF& self = *static_cast<ClsF*>(bridge);;) {
        self.inflater_.ZipXRun(self);
        self.Suspend(State::Idle);
    }
}

ByteView ClsF::FiberIn()
{
    Suspend(State::WantsInput);
    inputPosition_ += input_.size();
    return std::exchange(input_, {});
}

bool ClsF::FiberOut(ByteView chunk)
{
    chunk_ = chunk;
    Suspend(State::HasOutput);
    return std::exchange(chunk_, {}).empty();
}

void ClsF::Suspend(State state)
{
    state_ = state;
    FiberSwitch(callerFiber_);
}

ByteView ClsF::FiberRead(uint64_t offset)
{
    FiberThreadRecord record;
    FiberEnter(record);
    callerFiber_ = FiberCurrent();
    if (offset < outputPosition_ || outputPosition_ == kNotBegun)
        Restart();
    const ByteView data = DecodeUpTo(offset);
    callerFiber_ = nullptr;
    FiberLeave();
    return data;
}

void ClsF::Restart()
{
    // Given no input and left with its chunk, a running decoder stops.
    while (state_ != State::Idle)
        Resume();
    inputPosition_ = 0;
    outputPosition_ = 0;
    Resume();
}

ByteView ClsF::DecodeUpTo(uint64_t offset)
{
    for (; state_ != State::Idle; Resume()) {
        if (state_ == State::WantsInput) {
            // The decoder is left waiting, so a later read may find the file readable again.
            if (Failed(reader_.ReadCompressed(inputPosition_, input_)))
                return input_ = {};
        } else if (offset - outputPosition_ < chunk_.size()) {
            return chunk_.subspan(offset - outputPosition_);
        } else {
            outputPosition_ += std::exchange(chunk_, {}).size();
        }
    }
    return {};
}

} // namespace NSeekZip
