#pragma once

#include "archivelib/binary_interface.h"

namespace NArchiveLib {

/// The base of a handler that stands in front of another: what it does not override is passed on.
template <class... OtherFaces>
class WrappedHandler : public LibraryObject<IInArchive, OtherFaces...> {
public:
    explicit WrappedHandler(ComPtr<IInArchive> inner) : inner_(std::move(inner)) {}

    HRESULT Open(IInStream* stream, const uint64_t* maxStartOffset,
                 IArchiveOpenCallback* callback) noexcept override
    {
        return inner_->Open(stream, maxStartOffset, callback);
    }
    HRESULT Close() noexcept override { return inner_->Close(); }
    HRESULT GetNumberOfItems(uint32_t* count) noexcept override { return inner_->GetNumberOfItems(count); }
    HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) noexcept override
    {
        return inner_->GetProperty(index, id, value);
    }
    HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                    IArchiveExtractCallback* callback) noexcept override
    {
        return inner_->Extract(indices, count, testMode, callback);
    }
    HRESULT GetArchiveProperty(PROPID id, PROPVARIANT* value) noexcept override
    {
        return inner_->GetArchiveProperty(id, value);
    }
    HRESULT GetNumberOfProperties(uint32_t* count) noexcept override
    {
        return inner_->GetNumberOfProperties(count);
    }
    HRESULT GetPropertyInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) noexcept override
    {
        return inner_->GetPropertyInfo(index, name, id, type);
    }
    HRESULT GetNumberOfArchiveProperties(uint32_t* count) noexcept override
    {
        return inner_->GetNumberOfArchiveProperties(count);
    }
    HRESULT GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) noexcept override
    {
        return inner_->GetArchivePropertyInfo(index, name, id, type);
    }

protected:
    IInArchive& Inner() const { return *inner_; }
    /// Stands in front of another handler from here on.
    void Rewrap(ComPtr<IInArchive> inner) { inner_ = std::move(inner); }

private:
    ComPtr<IInArchive> inner_;
};

} // namespace NArchiveLib
