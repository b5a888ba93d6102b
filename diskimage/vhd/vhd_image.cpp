#include "diskimage/vhd/vhd_image.h"

namespace NVHD {

CVHDImage::~CVHDImage()
{
    if (dynamic_)
        std::ignore = Guarded([this] { return dynamic_->VhdGiveBackRoom(); }); // The room does no harm.
}

HRESULT CVHDImage::OpenFiles(const String& path, NDVModule::IDVImageOpenCallback& callback)
{
    String refused;
    const HRESULT status = VhdOpen(path, refused);
    if (!refused.empty())
        ReportFileAtFault(callback, refused, status);
    return status;
}

HRESULT CVHDImage::VhdOpen(const String& path, String& refused)
{
    RETURN_IF_FAILED(VhdOpenPartsAndFooter(path, refused));
    if (footer_.version != VhdFooter::kVersion)
        return ERR_VHD_VER_NOT_SUPPORT;
    switch (footer_.diskType) {
    case VhdFooter::kFixed: return S_OK;
    case VhdFooter::kDynamic: return dynamic_.emplace(files_, footer_).VhdReadDynamicHeader();
    case VhdFooter::kDifferencing: return ERR_VHD_DIFFERENCING_NOT_SUPPORT;
    default: return ERR_VHD_NOT_SUPPORT;
    }
}

HRESULT CVHDImage::VhdOpenPartsAndFooter(const String& path, String& refused)
{
    RETURN_IF_FAILED(files_.Open(path, readOnly_, refused));
    RETURN_IF_FAILED(files_.ReadAt(LastSector(), MutableBytesOf(footer_)));
    footerIsCopy_ = !VhdFooterChecksumOk(footer_);
    if (footerIsCopy_)
        RETURN_IF_FAILED(files_.ReadAt(0, MutableBytesOf(footer_)));
    return VhdFooterChecksumOk(footer_) ? S_OK : ERR_VHD_FILE_DAMAGED;
}

HRESULT CVHDImage::MakeReadOnly() noexcept
{
    return readOnly_ ? Guarded([this] { return files_.ReopenReadOnly(); }) : E_FAIL;
}

HRESULT CVHDImage::PrepareVolume(ByteRange volume)
{
    if (dynamic_)
        RETURN_IF_FAILED(dynamic_->VhdLoadBat(volume));
    if (readOnly_)
        return S_OK;
    if (dynamic_) {
        // Where the footer is not sound, the last sector may be a block's.
        bool apart = false;
        RETURN_IF_FAILED(dynamic_->CheckBlocks(footerIsCopy_ ? files_.Size() : LastSector(), apart));
        if (!apart)
            return OpenReadOnlyInstead();
        // Where that fails, as on a full disk, the room does no harm.
        if (!footerIsCopy_)
            std::ignore = dynamic_->GiveBackRoomLeftBehind();
    }
    return footerIsCopy_ ? RepairFooter() : S_OK;
}

/// If the footer is missing and not just damaged, the last sector is in use and the footer goes behind it.
HRESULT CVHDImage::RepairFooter()
{
    const uint64_t endOfContents = dynamic_ ? dynamic_->EndOfContents() : 0;
    return files_.WriteAt(std::max(endOfContents, LastSector()), BytesOf(footer_));
}

uint64_t CVHDImage::DiskSize() const
{
    return dynamic_ ? dynamic_->Size() : LastSector();
}

HRESULT CVHDImage::ReadDisk(uint64_t offset, MutableByteView buffer)
{
    return dynamic_ ? dynamic_->VhdReadDynamic(offset, buffer) : files_.ReadAt(offset, buffer);
}

HRESULT CVHDImage::WriteDisk(uint64_t offset, ByteView data)
{
    return dynamic_ ? dynamic_->VhdWriteDynamic(offset, data) : files_.WriteAt(offset, data);
}

} // namespace NVHD
