// The registry of the archive library's formats and compression methods.
#pragma once

#include "frame/bytes.h"
#include "platform/library.h"
#include "tarvolo/archive_library.h"
#include "tarvolo/object.h"

namespace NFramework {

/// How one format is recognised and made.
struct ArchiveFormat {
    enum Flags : uint32_t {
        kMayFollowStub = NSevenZip::kFormatMayFollowStub,
        kTakesGlobalOffset = NSevenZip::kFormatTakesGlobalOffset,
        kIsProgram = NSevenZip::kFormatIsProgram,
    };

    struct Extension {
        String own;   ///< Without its '.', such as "tgz".
        String added; ///< Takes its place in the name of the item, such as ".tar".
    };

    String name;
    std::vector<Extension> extensions;
    std::vector<Bytes> signatures;
    uint32_t signatureOffset = 0;
    uint32_t flags = 0;
    bool canUpdate = false;
    GUID classId{};
    NSevenZip::IsArcFunction* isArc = nullptr;
    NSevenZip::NExports::CreateObject* createObject = nullptr;

    /// The entry for the extension of that file, or null.
    const Extension* FindExtension(StringView fileName) const;
    bool IsNamed(StringView other) const;
};

/// Keeps the libraries loaded: whatever they made must be released before this is.
class CCodecs final : public LibraryObject<NSevenZip::ICompressCodecsInfo> {
public:
    /// Loads the archive library in `folder` and all in its sub-folders "Codecs" and "Formats", and offers
    /// each of them the methods of all.
    void Load(StringView folder);
    /// Takes that offer back. The libraries may hold references until then.
    void Disconnect();

    /// S_OK, or why there is no format at all.
    HRESULT LoadStatus() const { return formats_.empty() ? loadFailure_ : S_OK; }

    const std::vector<ArchiveFormat>& Formats() const { return formats_; }
    /// The index of the first format of that name, in any case.
    std::optional<uint32_t> FindFormat(StringView name) const;
    std::optional<uint32_t> FindWritableFormat(StringView name) const;

    /// Makes a format's `IInArchive` or `IOutArchive`.
    template <class Face>
    HRESULT CreateArchive(uint32_t formatIndex, ComPtr<Face>& out) const
    {
        const ArchiveFormat& format = formats_[formatIndex];
        RETURN_IF_FAILED(format.createObject(&format.classId, &Face::iid, out.PutVoid()));
        return out ? S_OK : E_FAIL;
    }

    HRESULT GetNumMethods(uint32_t* count) noexcept override;
    HRESULT GetProperty(uint32_t index, PROPID id, NSevenZip::PROPVARIANT* value) noexcept override;
    HRESULT CreateDecoder(uint32_t index, const GUID* face, void** out) noexcept override;
    HRESULT CreateEncoder(uint32_t index, const GUID* face, void** out) noexcept override;

private:
    struct Method {
        uint32_t indexInLibrary;
        NSevenZip::NExports::GetMethodProperty* getProperty;
        NSevenZip::NExports::CreateDecoder* createDecoder;
        NSevenZip::NExports::CreateEncoder* createEncoder;
    };

    void LoadFolder(StringView folder);
    HRESULT LoadLibrary(StringView path);
    void CollectFormats(const NPlatform::Library& library);
    void CollectMethods(const NPlatform::Library& library);
    void OfferMethods(NSevenZip::ICompressCodecsInfo* methods);

    std::vector<NPlatform::Library> libraries_;
    std::vector<ArchiveFormat> formats_;
    std::vector<Method> methods_;
    HRESULT loadFailure_ = StatusOf(SystemError::ModuleNotFound);
};

} // namespace NFramework
