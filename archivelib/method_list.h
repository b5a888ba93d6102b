#pragma once

#include "archivelib/additions.h"

namespace NArchiveLib {

/// The compression methods of several libraries under one numbering: our own decoders, then each library's
/// methods in turn. Of two with the same identifier, the first is used. It never changes, so any thread may
/// call it.
class MethodList final : public LibraryObject<ICompressCodecsInfo> {
public:
    explicit MethodList(std::vector<StockLibrary> libraries) : libraries_(std::move(libraries)) {}

    HRESULT GetNumMethods(uint32_t* count) noexcept override;
    HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) noexcept override;
    HRESULT CreateDecoder(uint32_t index, const GUID* face, void** out) noexcept override;
    HRESULT CreateEncoder(uint32_t index, const GUID* face, void** out) noexcept override;

private:
    template <class Export, class... Args>
    HRESULT PassOn(Export StockLibrary::*function, uint32_t index, Args... args) const;

    const std::vector<OwnDecoder> ownDecoders_ = OwnDecoders();
    const std::vector<StockLibrary> libraries_;
};

} // namespace NArchiveLib
