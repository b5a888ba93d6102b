#pragma once

#include "archivelib/binary_interface.h"

#include <functional>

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

/// Passes an extraction on, and lets the handler in front of the stock one say which of its caller's items
/// each of the stock handler's is, and what became of it.
class ExtractRelay final : public LibraryObject<IArchiveExtractCallback> {
public:
    struct Rules {
        /// The caller's item for the stock handler's `inner`, asked in the order of the stock handler's
        /// calls.
        std::function<uint32_t(uint32_t inner)> outerOf;
        /// The result of the caller's item `outer`.
        std::function<int32_t(uint32_t outer, int32_t result)> mend;
    };

    ExtractRelay(IArchiveExtractCallback& caller, Rules rules) : caller_(&caller), rules_(std::move(rules)) {}

    HRESULT SetTotal(uint64_t total) noexcept override { return caller_->SetTotal(total); }
    HRESULT SetCompleted(const uint64_t* completed) noexcept override
    {
        return caller_->SetCompleted(completed);
    }
    HRESULT GetStream(uint32_t index, ISequentialOutStream** out, int32_t askMode) noexcept override
    {
        return Guarded([&] {
            current_ = rules_.outerOf ? rules_.outerOf(index) : index;
            return caller_->GetStream(current_, out, askMode);
        });
    }
    HRESULT PrepareOperation(int32_t askMode) noexcept override { return caller_->PrepareOperation(askMode); }
    HRESULT SetOperationResult(int32_t result) noexcept override
    {
        return caller_->SetOperationResult(rules_.mend ? rules_.mend(current_, result) : result);
    }

private:
    const ComPtr<IArchiveExtractCallback> caller_;
    const Rules rules_;
    uint32_t current_ = 0;
};

} // namespace NArchiveLib
