#include "archivelib/catalogue.h"

#include "archivelib/iso_handler.h"
#include "archivelib/method_list.h"
#include "archivelib/rar/comment_reader.h"
#include "archivelib/rar4_handler.h"
#include "archivelib/rar5_handler.h"
#include "archivelib/unix_link_handlers.h"
#include "archivelib/wim_handler.h"
#include "archivelib/zip_handler.h"
#include "frame/bytes.h"
#include "platform/file_system.h"
#include "platform/library.h"
#include "platform/path.h"

namespace NArchiveLib {
namespace {

/// Adds the usable libraries of the folder "Codecs" in `parent`, if there is one.
void LoadCodecs(StringView parent, std::vector<StockLibrary>& libraries)
{
    const String folder = NPlatform::JoinPath(parent, u"Codecs");
    std::vector<NPlatform::FolderEntry> entries;
    if (parent.empty() || Failed(NPlatform::ListFolder(folder, entries)))
        return;
    std::ranges::sort(entries, {}, &NPlatform::FolderEntry::name);
    for (const NPlatform::FolderEntry& entry : entries) {
        StockLibrary library;
        if (entry.info.kind == NPlatform::FileKind::Regular &&
            Succeeded(library.Load(NPlatform::JoinPath(folder, entry.name))))
            libraries.push_back(library);
    }
}

HRESULT DescribeFormat(const OwnFormat& format, PROPID id, PROPVARIANT* value)
{
    *value = {};
    switch (id) {
    case kFormatName: return Answer(value, format.name);
    case kFormatClassId: return Answer(value, Bstr(BytesOf(format.classId)));
    case kFormatExtensions: return Answer(value, format.extensions);
    case kFormatCanUpdate: return Answer(value, format.canUpdate);
    case kFormatFlags: return Answer(value, format.flags);
    case kFormatSignature:
        return format.signature.empty() ? S_OK : Answer(value, Bstr(BytesOf(format.signature)));
    default: return S_OK;
    }
}

} // namespace

Catalogue::~Catalogue()
{
    // The stock library outlives our code. Nothing is left to do should it refuse.
    if (methods_)
        std::ignore = stock_.setCodecs(nullptr);
}

HRESULT Catalogue::Load(StringView stockPath)
{
    RETURN_IF_FAILED(stock_.Load(stockPath));
    if (!stock_.setCodecs || Failed(stock_.FindFormat(kStockZipFormat, zipClassId_)) ||
        Failed(stock_.FindFormat(kStockRarFormat, rarClassId_)) ||
        Failed(stock_.FindFormat(kStockRar5Format, rar5ClassId_)) ||
        Failed(stock_.FindFormat(kStockWimFormat, wimClassId_)))
        return StatusOf(SystemError::NotSupported);
    // Without them there is nothing to mend.
    std::ignore = stock_.FindFormat(kStockCpioFormat, cpioClassId_);
    std::ignore = stock_.FindFormat(kStockXarFormat, xarClassId_);
    std::ignore = stock_.FindFormat(kStockIsoFormat, isoClassId_);
    std::ignore = stock_.FindFormat(kStockUdfFormat, udfClassId_);

    std::vector<StockLibrary> libraries{stock_};
    LoadCodecs(NPlatform::FolderOf(stockPath), libraries);
    LoadCodecs(NPlatform::ModuleFolder(), libraries);
    methods_ = MakeObject<MethodList>(std::move(libraries));
    return stock_.setCodecs(methods_.Get());
}

HRESULT Catalogue::GetFormatProperty(uint32_t index, PROPID id, PROPVARIANT* value) const
{
    if (index >= FormatCount())
        return E_INVALIDARG;
    if (index < stock_.formatCount)
        return stock_.getHandlerProperty(index, id, value);
    return DescribeFormat(ownFormats_[index - stock_.formatCount], id, value);
}

HRESULT Catalogue::GetIsArc(uint32_t index, IsArcFunction** function) const
{
    *function = nullptr;
    if (index >= FormatCount())
        return E_INVALIDARG;
    return index < stock_.formatCount ? stock_.getIsArc(index, function) : S_OK;
}

HRESULT Catalogue::CreateObject(const GUID& classId, const GUID& face, void** out) const
{
    *out = nullptr;
    if (classId == kRarCommentReaderClass)
        return MakeObject<NRar::CCommentReader>()->QueryInterface(face, out);
    ComPtr<IInArchive> handler;
    if (const auto own = std::ranges::find(ownFormats_, classId, &OwnFormat::classId);
        own != ownFormats_.end())
        RETURN_IF_FAILED(own->create(*this, handler));
    else if (classId == zipClassId_)
        RETURN_IF_FAILED(CreateZipHandler(stock_, handler));
    else if (classId == rarClassId_)
        RETURN_IF_FAILED(CreateRar4Handler(stock_, handler));
    else if (classId == rar5ClassId_)
        RETURN_IF_FAILED(CreateRar5Handler(stock_, handler));
    else if (classId == wimClassId_)
        RETURN_IF_FAILED(CreateWimHandler(stock_, handler));
    else if (classId == cpioClassId_ && classId != GUID{})
        RETURN_IF_FAILED(CreateCpioHandler(stock_, handler));
    else if (classId == xarClassId_ && classId != GUID{})
        RETURN_IF_FAILED(CreateXarHandler(stock_, handler));
    else if (classId == isoClassId_ && classId != GUID{})
        RETURN_IF_FAILED(CreateIsoHandler(stock_, handler));
    else if (classId == udfClassId_ && classId != GUID{})
        RETURN_IF_FAILED(CreateUdfHandler(stock_, handler));
    else
        return stock_.createObject(&classId, &face, out);
    return handler->QueryInterface(face, out);
}

bool Catalogue::HasDecoder(uint64_t methodId) const
{
    uint32_t count = 0;
    if (Failed(methods_->GetNumMethods(&count)))
        return false;
    return std::ranges::any_of(std::views::iota(0u, count), [&](uint32_t index) {
        PropVariant id;
        return Succeeded(methods_->GetProperty(index, kMethodId, id.Put())) && id.UInt64() == methodId;
    });
}

} // namespace NArchiveLib
