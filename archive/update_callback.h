// The callback through which the archive library asks the host what to write.
#pragma once

#include "archive/sniff.h"
#include "tarvolo/archive_library.h"
#include "tarvolo/object.h"

namespace NDV7Z {

/// The host's output stream of that index, as the library takes it. A host that gives none is E_FAIL.
HRESULT GetHostOutStream(NDVModule::IDVUpdateCallback& host, uint32_t index, ComPtr<IOutStream>& stream);

class C7ZArchiveUpdate final
    : public LibraryObject<NSevenZip::IArchiveUpdateCallback2, NSevenZip::ICryptoGetTextPassword2,
                           NSevenZip::IExpandUpdateCallback, NSevenZip::ICompressProgressInfo> {
public:
    /// `oldItemCount` is that of the archive being updated, or 0.
    C7ZArchiveUpdate(NDVModule::IDVUpdateCallback& host, ArchiveKind kind, uint32_t oldItemCount)
        : host_(&host), kind_(kind), oldItemCount_(oldItemCount)
    {
    }

    HRESULT SetTotal(uint64_t total) noexcept override { return host_->SetTotal(total); }
    HRESULT SetCompleted(const uint64_t* completed) noexcept override;
    HRESULT GetUpdateItemInfo(uint32_t index, int32_t* newData, int32_t* newProperties,
                              uint32_t* indexInArchive) noexcept override;
    HRESULT GetProperty(uint32_t index, PROPID id, NSevenZip::PROPVARIANT* value) noexcept override;
    HRESULT GetStream(uint32_t index, ISequentialInStream** out) noexcept override;
    HRESULT SetOperationResult(int32_t result) noexcept override;

    /// Both answer only for QPA.
    HRESULT GetVolumeSize(uint32_t index, uint64_t* size) noexcept override;
    HRESULT GetVolumeStream(uint32_t index, ISequentialOutStream** out) noexcept override;

    HRESULT CryptoGetTextPassword2(int32_t* defined, NSevenZip::BSTR* password) noexcept override;

    HRESULT QueryUpdateValue(uint32_t value, uint32_t* out) noexcept override;
    uint32_t QueryOptionFlag() noexcept override;

    HRESULT SetRatioInfo(const uint64_t* inSize, const uint64_t* outSize) noexcept override;

private:
    const ComPtr<NDVModule::IDVUpdateCallback> host_;
    const ArchiveKind kind_;
    const uint32_t oldItemCount_;
};

} // namespace NDV7Z
