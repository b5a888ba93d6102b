// Our `7z.so` loads the distribution's, passes its formats and methods through and adds some of its own.
// This is the sum of both, as the exports show it.
#pragma once

#include "archivelib/additions.h"

namespace NArchiveLib {

/// While it lives, the stock handlers have our decoders and the installed codecs. The stock library keeps
/// those per process, so only one catalogue may be loaded at a time. Once loaded, any thread may use it.
class Catalogue {
public:
    Catalogue() = default;
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;
    ~Catalogue();

    /// Also loads the codecs in the folders "Codecs" beside the stock library and beside ours.
    HRESULT Load(StringView stockPath);

    /// The stock formats keep their indices, and ours follow.
    uint32_t FormatCount() const { return stock_.formatCount + static_cast<uint32_t>(ownFormats_.size()); }
    HRESULT GetFormatProperty(uint32_t index, PROPID id, PROPVARIANT* value) const;
    HRESULT GetIsArc(uint32_t index, IsArcFunction** function) const;
    HRESULT CreateObject(const GUID& classId, const GUID& face, void** out) const;

    ICompressCodecsInfo& Methods() const { return *methods_; }
    bool HasDecoder(uint64_t methodId) const;
    const StockLibrary& Stock() const { return stock_; }

private:
    const std::vector<OwnFormat> ownFormats_ = OwnFormats();
    StockLibrary stock_;
    GUID zipClassId_{};
    GUID rarClassId_{};
    GUID rar5ClassId_{};
    GUID wimClassId_{};
    GUID cpioClassId_{};
    GUID xarClassId_{};
    GUID isoClassId_{};
    GUID udfClassId_{};
    ComPtr<ICompressCodecsInfo> methods_;
};

} // namespace NArchiveLib
