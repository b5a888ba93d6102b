#include "archive/handler.h"

#include "archive/browse.h"
#include "archive/extract.h"

using namespace NDVModule;
using NFramework::CArc;

namespace NDV7Z {
namespace {

class CFileCacheBase final : public ComObject<IFileCacheBase> {
public:
    CFileCacheBase(CDV7Z& handler, uint32_t itemIndex) : handler_(handler), itemIndex_(itemIndex) {}

    HRESULT Read(uint64_t offset, uint32_t size, void* buffer, uint32_t* read) noexcept override
    {
        return handler_.ReadItemAt(itemIndex_, buffer, offset, size, read);
    }

private:
    CDV7Z& handler_;
    const uint32_t itemIndex_;
};

} // namespace

CDV7Z::CDV7Z() : codecs_(MakeObject<NFramework::CCodecs>()), archiveLink_(*codecs_)
{
    codecs_->Load(NPlatform::ModuleFolder());
}

CDV7Z::~CDV7Z()
{
    const std::scoped_lock lock(lock_);
    archiveLink_.Close();
    codecs_->Disconnect();
}

HRESULT CDV7Z::GetArchiveInfo(ArchiveInfo* info) noexcept
{
    if (!info)
        return E_INVALIDARG;
    *info = {};
    return WithArchive([&](const CArc&) { return DescribeArchive(archiveLink_, selfExtractor_, *info); });
}

HRESULT CDV7Z::GetNumberOfProperties(uint32_t* count) noexcept
{
    if (!count)
        return E_INVALIDARG;
    return WithArchive([&](const CArc& arc) { return arc.archive->GetNumberOfProperties(count); });
}

HRESULT CDV7Z::GetPropertyInfo(uint32_t index, PROPID* id) noexcept
{
    if (!id)
        return E_INVALIDARG;
    return WithArchive([&](const CArc& arc) {
        NSevenZip::Bstr name;
        VARTYPE type = VT_EMPTY;
        return arc.archive->GetPropertyInfo(index, name.Put(), id, &type);
    });
}

HRESULT CDV7Z::GetNumberOfItems(uint32_t* count) noexcept
{
    if (!count)
        return E_INVALIDARG;
    return WithArchive([&](const CArc& arc) {
        *count = itemCount_ = arc.itemCount;
        return S_OK;
    });
}

HRESULT CDV7Z::GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) noexcept
{
    if (!value)
        return E_INVALIDARG;
    return WithArchive([&](const CArc& arc) {
        PropVariant shown;
        RETURN_IF_FAILED(GetShownProperty(arc, index, id, shown));
        return Answer(value, std::move(shown));
    });
}

HRESULT CDV7Z::GetComment(void* buffer, uint32_t* bytes) noexcept
{
    if (!bytes)
        return E_INVALIDARG;
    return WithArchive([&](const CArc& arc) { return CopyComment(arc, comment_, buffer, *bytes); });
}

HRESULT CDV7Z::SetProperties(const WCHAR* const* names, const PROPVARIANT* values, uint32_t count) noexcept
{
    return WithArchive([&](const CArc& arc) {
        if (count != 0 && (!names || !values))
            return E_INVALIDARG;
        return SetArchiveProperties(arc, {names, count}, {values, count});
    });
}

HRESULT CDV7Z::Extract(const uint32_t* indices, uint32_t count, IDVExtractCallback* callback) noexcept
{
    return ExtractOrTest({indices, count}, kModeExtract, callback);
}

HRESULT CDV7Z::Test(const uint32_t* indices, uint32_t count, IDVExtractCallback* callback) noexcept
{
    return ExtractOrTest({indices, count}, kModeTest, callback);
}

HRESULT CDV7Z::ExtractOrTest(ItemSelection items, ExtractMode testMode, IDVExtractCallback* callback) noexcept
{
    if (!callback)
        return E_INVALIDARG;
    const ComPtr<IDVExtractCallback> host(callback);
    return WithArchive([&](const CArc& arc) {
        // Asked for nothing, the library says whether the archive is damaged.
        if (items.count != 0)
            BuildPendingSeekZipTable(arc);
        return seekZip_ && seekZipTable_ ? SeekZipExtract(*seekZip_, *seekZipTable_, items, testMode, *host)
                                         : ExtractThroughLibrary(arc, items, testMode, *host);
    });
}

HRESULT CDV7Z::ExtractToFolder(const WCHAR* folder, const uint32_t* indices, uint32_t count) noexcept
{
    return WithArchive([&](const CArc& arc) {
        return folder ? ExtractIntoFolder(arc, {indices, count}, folder) : E_INVALIDARG;
    });
}

HRESULT CDV7Z::SetCallback(IUnknown* callback) noexcept
{
    dynamicCallback_ = callback;
    return S_OK;
}

HRESULT CDV7Z::CreateFileCache(uint32_t itemIndex, IFileCacheBase** out) noexcept
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    return Guarded([&] {
        *out = MakeObject<CFileCacheBase>(*this, itemIndex).Detach();
        return S_OK;
    });
}

} // namespace NDV7Z
