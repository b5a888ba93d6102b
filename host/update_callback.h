// Describes a new archive or image to the engine, and supplies its streams. The archive library reads several
// inputs at once on threads of its own, and writes from one of them at a time.
#pragma once

#include "inputs.h"
#include "output.h"

#include <atomic>

namespace NHost {

class UpdateCallback final : public ComObject<NDVModule::IDVUpdateCallback, NDVModule::IDVImageOptions> {
public:
    /// Without a password nothing is encrypted.
    UpdateCallback(Context& context, Output& output, std::vector<NewItem> items, Bstr password);

    HRESULT QueryUpdateValue(uint32_t, uint32_t* out) noexcept override { return Store(out, 0); }
    HRESULT GetSolidFlag(uint32_t* solid) noexcept override { return Store(solid, options_.solid); }
    HRESULT GetMultiThreadFlag(uint32_t* multiThread) noexcept override;
    HRESULT GetVolumeSize(uint32_t index, uint64_t* size) noexcept override;
    HRESULT GetCompressionLevel(int32_t index, uint32_t* level) noexcept override;
    HRESULT GetUpdateItemCount(uint32_t* count) noexcept override { return Store(count, items_.size()); }
    HRESULT GetPasswordInfo(int32_t* defined, int32_t* encryptHeaders, BSTR* password) noexcept override;
    HRESULT GetUpdateItemInfo(uint32_t index, int32_t* newData, int32_t* newProperties,
                              uint32_t* indexInArchive) noexcept override;
    HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) noexcept override;
    HRESULT SetTotal(uint64_t bytes) noexcept override { return context_.progress.SetTotal(bytes); }
    HRESULT SetCompleted(const uint64_t* bytes) noexcept override
    {
        return context_.progress.SetCompleted(bytes);
    }
    HRESULT SetOperationResult(HRESULT result) noexcept override;
    HRESULT SetRatioInfo(uint64_t, uint64_t) noexcept override { return Cancellation(); }
    HRESULT GetStream(uint32_t index, uint32_t* attributes, ISequentialInStream** stream) noexcept override;
    HRESULT GetOutStream(uint32_t index, IOutStream** stream) noexcept override;
    HRESULT GetOutputPath(WCHAR* buffer, uint32_t characters) noexcept override;

    HRESULT GetOptionFlag() noexcept override { return S_FALSE; }
    HRESULT GetVolumeLabel(WCHAR* buffer, uint32_t characters) noexcept override;
    HRESULT GetDriveLetter(WCHAR* letter) noexcept override { return Store(letter, options_.drive); }
    HRESULT GetDriveSpeed(uint16_t* speed) noexcept override { return Store(speed, options_.speed); }
    HRESULT GetNewDiskParams(uint64_t* sizeBytes, uint32_t* fsType) noexcept override;

private:
    static constexpr size_t kNoStream = SIZE_MAX;

    static HRESULT Store(auto* out, auto value)
    {
        SetOptional(out, value);
        return S_OK;
    }

    Context& context_;
    const Options& options_;
    Output& output_;
    const std::vector<NewItem> items_;
    const Bstr password_;
    std::atomic<size_t> lastStream_ = kNoStream; ///< The item whose stream was handed out last.
};

} // namespace NHost
