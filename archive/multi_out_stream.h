// One continuous output, cut into volumes of a fixed size. The host supplies the volumes, counted from 1, as
// they are needed; none is ever given back or shrunk because the stream has become shorter before it.
#pragma once

#include "tarvolo/callbacks.h"
#include "tarvolo/object.h"

#include <vector>

namespace NDV7Z {

class CMultiOutStream final : public LibraryObject<IOutStream> {
public:
    /// `volumeSize` is not 0.
    CMultiOutStream(uint64_t volumeSize, NDVModule::IDVUpdateCallback& callback)
        : volumeSize_(volumeSize), callback_(&callback)
    {
    }

    /// Writes everything or fails; `processed` then stays 0, although a first part may have been written.
    HRESULT Write(const void* data, uint32_t size, uint32_t* processed) noexcept override;
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) noexcept override;
    HRESULT SetSize(uint64_t newSize) noexcept override;

private:
    HRESULT WriteInVolume(uint64_t index, uint64_t offset, ByteView data);
    /// Makes the first `count` volumes full ones.
    HRESULT FillVolumes(uint64_t count);
    HRESULT HoldVolume(uint64_t index);

    const uint64_t volumeSize_;
    uint64_t position_ = 0;
    uint64_t length_ = 0;
    const ComPtr<NDVModule::IDVUpdateCallback> callback_;
    std::vector<ComPtr<IOutStream>> volumes_;
};

} // namespace NDV7Z
