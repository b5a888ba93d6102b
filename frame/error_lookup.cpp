#include "frame/error_lookup.h"

#include "platform/error.h"
#include "platform/path.h"
#include "platform/xml.h"

#include <algorithm>

namespace NERR {
namespace {

struct StatusText {
    HRESULT code;
    std::string_view name;
    StringView english;
};

#define STATUS_TEXT(code, english)                                                                           \
    StatusText                                                                                               \
    {                                                                                                        \
        code, #code, english                                                                                 \
    }

// Hosts may match these texts, so they keep their spelling.
constexpr std::array StatusCodeTable{
    STATUS_TEXT(ERR_FALSE, u"Operation failed!"),
    STATUS_TEXT(ERR_FAIL, u"Operation failed!"),
    STATUS_TEXT(WARNING_IMAGE_MAYBE_ENCRYPTED, u"Image maybe encrypted and not supported!"),
    STATUS_TEXT(WARNING_QPA_COMMENT_INVALID, u"Comment or signature page error!"),
    STATUS_TEXT(WARNING_DVT_MAYBE_PROBLEM,
                u"This old DVT maybe have some problems and can't write-back. Please create a new one!"),
    STATUS_TEXT(ERR_DVMODULE_OPEN_FAILD, u"Open file failed!"),
    STATUS_TEXT(ERR_DISK_NO_VALID_PART, u"There's no mountable partition!"),
    STATUS_TEXT(ERR_DISK_DYNAMIC_DISK_NOT_SUPPORT,
                u"Dynamic disk (except unextended simple volume) is not supported!"),
    STATUS_TEXT(ERR_DISK_TOO_LARGE, u"Disks larger than 2 TiB are not supported!"),
    STATUS_TEXT(ERR_DISK_RAM_TOO_LARGE, u"A RAM disk can be at most 640 GiB!"),
    STATUS_TEXT(ERR_DISK_GPT_NOT_SUPPORT, u"GPT partition tables are not supported!"),
    STATUS_TEXT(ERR_DISK_NOT_PARTITIONED,
                u"The disk has no partition table: a volume that fills a whole disk is not supported!"),
    STATUS_TEXT(ERR_MAKE_INDEX_NULL, u"This file is not mountable (Index is null)!"),
    STATUS_TEXT(ERR_QPA_CHUNK_TOO_BIG, u"The chunk of QPA archive is too large to mount!"),
    STATUS_TEXT(ERR_QPA_VERSION_NOT_SUPPORT,
                u"The version of this QPA is not supported. Please update Tarvolo to the latest version!"),
    STATUS_TEXT(ERR_QPA_HEADER_INVALID, u"Invalid QPA header!"),
    STATUS_TEXT(ERR_QPA_MODIYF_MUTLI_VOL_NOT_SUPPORT, u"Can't modify multi-volume QPA archive!"),
    STATUS_TEXT(ERR_QPA_FILEINFO_INVLAID, u"CRC error or password error!"),
    STATUS_TEXT(ERR_RAR_NOT_SUPPORT_SOLID_VOLUME, u"The solid multi-volume of RAR format is not supported!"),
    STATUS_TEXT(ERR_RAR_NOT_FIRST_VOLUME, u"Please select the first volume among multi-volume RAR archives!"),
    STATUS_TEXT(ERR_RAR_MAKEINDEX_ABORT, u"RAR indexing process has been canceled!"),
    STATUS_TEXT(ERR_RAR_MAKEINDEX_ERROR, u"Error occured while indexing RAR archive!"),
    STATUS_TEXT(ERR_RAR_VER_NOT_SUPPROT, u"The version of this RAR file is not mountable!"),
    STATUS_TEXT(ERR_ZIP_NOT_SUPPORT_METHOD, u"The algorithm of this ZIP file is not mountable!"),
    STATUS_TEXT(ERR_IMAGE_CUE_NOT_FOUND, u"Can't find a CUE to match this file!"),
    STATUS_TEXT(ERR_IMAGE_CUE_NO_FILE, u"The specified file in CUE file can not be found!"),
    STATUS_TEXT(ERR_IMAGE_CUE_ILLEGAL, u"Illegal CUE file!"),
    STATUS_TEXT(ERR_IMAGE_CUE_NOT_SUPPORT_MULTI_TYPE,
                u"The AudioCD which consits of multi-type files is not supported!"),
    STATUS_TEXT(ERR_IMAGE_CUE_NOT_SUPPORT_MUTLI_FILE_TYPE, u"Sub-Track AudioCD is not supported!"),
    STATUS_TEXT(ERR_IMAGE_APE_NOT_SUPPORT, u"This kind of APE file is not supported!"),
    STATUS_TEXT(ERR_IMAGE_FLAC_NOT_SUPPORT, u"This kind of FLAC file is not supported!"),
    STATUS_TEXT(ERR_IMAGE_WV_NOT_SUPPORT, u"This kind of WV file is not supported!"),
    STATUS_TEXT(ERR_IMAGE_ISZ_NOT_SUPPORT, u"This kind of ISZ file is not supported!"),
    STATUS_TEXT(ERR_IMAGE_MDS_NO_FILE, u"The specified file in MDS file can not be found!"),
    STATUS_TEXT(ERR_IMAGE_MDS_NOT_SUPPORT,
                u"This kind of MDS file is not supported(Maybe it has been compressed or encrypted)!"),
    STATUS_TEXT(ERR_IMAGE_NRG_NOT_SUPPORT, u"This kind of NRG file is not supported!"),
    STATUS_TEXT(ERR_IMAGE_DRIVER_NOT_SUPPORT, u"Can't create this type of ISO!"),
    STATUS_TEXT(ERR_IMAGE_DRIVE_NOT_FOUND, u"There is no such CD/DVD drive!"),
    STATUS_TEXT(ERR_IMAGE_AUDIO_NOT_SUPPORT,
                u"An AudioCD is made only of APE, FLAC, WavPack or WAV files of 16-bit stereo at 44.1 kHz!"),
    STATUS_TEXT(ERR_VMDK_NOT_SUPPORT_VER, u"The version of this VMDK file is not supported!"),
    STATUS_TEXT(ERR_VMDK_NOT_SUPPORT_ESX, u"VMWare ESX Server disk image is not supported!"),
    STATUS_TEXT(ERR_VMDK_NOT_SUPPORT_PHYSICAL_DISK, u"The VMDK mapped form physical disk is not supported!"),
    STATUS_TEXT(ERR_VMDK_NOT_SUPPORT_OPTIMIZED, u"The optimized VMDK is not supported!"),
    STATUS_TEXT(ERR_VMDK_NOT_SUPPORT_TYPE, u"The VMDK of this type is not supported!"),
    STATUS_TEXT(ERR_VMDK_NEED_DESCRIPTOR,
                u"Please open the VMDK file which name is similar to this one and size is very small!"),
    STATUS_TEXT(ERR_VMDK_FILE_NOT_FIND, u"The corresponding file was not found!"),
    STATUS_TEXT(ERR_VMDK_LOWER_FILE_CHANGED, u"The lower snapshot or image was modified!"),
    STATUS_TEXT(ERR_VMDK_DESCRIPTOR_ILLEGAL, u"Illegal VMDK description!"),
    STATUS_TEXT(ERR_VMDK_EXTENT_NOACCESS, u"Accessing part of the image was denied!"),
    STATUS_TEXT(ERR_VMDK_INVALID_HEADER, u"Invalid VMDK header!"),
    STATUS_TEXT(ERR_VMDK_FILE_NOT_MATCH, u"File and description not match!"),
    STATUS_TEXT(ERR_VMDK_FILE_DAMAGED, u"The VMDK file maybe damaged!"),
    STATUS_TEXT(ERR_VMDK_EXTENT_OUTSIDE_FOLDER, u"This extent lies outside the folder of its descriptor!"),
    STATUS_TEXT(ERR_VDI_HEADER_INVALID, u"Invalid VDI header!"),
    STATUS_TEXT(ERR_VDI_NOT_SUPPORT, u"This kind of VDI file is not supported!"),
    STATUS_TEXT(ERR_VDI_FILE_NOT_MATCH, u"The selected VDI primary image is not matching the current one!"),
    STATUS_TEXT(ERR_VDI_FILE_LOWER_FILE_CHANGED, u"The lower snapshot or image was modified!"),
    STATUS_TEXT(ERR_VDI_FILE_DAMAGED, u"The VDI file maybe damaged!"),
    STATUS_TEXT(ERR_VHD_INVALID_HEADER, u"Invalid VHD header!"),
    STATUS_TEXT(ERR_VHD_VER_NOT_SUPPORT, u"The version of this VHD file is not supported!"),
    STATUS_TEXT(ERR_VHD_NOT_SUPPORT, u"This VHD file is not supported!"),
    STATUS_TEXT(ERR_VHD_FILE_DAMAGED, u"The VHD file maybe damaged!"),
    STATUS_TEXT(ERR_VHD_PART_OUTSIDE_FOLDER, u"This part lies outside the folder of its image!"),
    STATUS_TEXT(ERR_VHD_DIFFERENCING_NOT_SUPPORT, u"Differencing VHD files are not supported!"),
    STATUS_TEXT(ERR_NET_URL_CONNECT_FALID, u"URL connection failed!"),
    STATUS_TEXT(ERR_NET_URL_NOT_SUPPORT, u"URL is not supported!"),
    STATUS_TEXT(ERR_NET_SERVER_NOT_SUPPORT, u"Resuming broken transfer is not supported by server!"),
    STATUS_TEXT(ERR_NET_FTP_PASSWORD_ERROR, u"Incorrected username or password of FTP!"),
    STATUS_TEXT(ERR_NET_FILE_NOT_FOUND, u"File not Found!"),
    STATUS_TEXT(ERR_NET_GET_FILE_SIZE_FAILD, u"Get file size from network failed!"),
    STATUS_TEXT(
        ERR_DVT_VER_NOT_SUPPORT,
        u"The version of this DVT file is not supported. Please update Tarvolo to the latest version!"),
    STATUS_TEXT(ERR_DVT_HEADER_INVALID, u"Invalid DVT header!"),
    STATUS_TEXT(ERR_DVT_PASSWORD_ERROR, u"Password Error!"),
    STATUS_TEXT(ERR_DVT_CHANGE_PASSWORD_NOT_SUPPORT, u"Only encrypted DVT files can be modified!"),
    STATUS_TEXT(ERR_DVT_TOO_LARGE, u"A DVT disk must be smaller than 2 TiB!"),
    STATUS_TEXT(ERR_DVT_TOO_SMALL, u"A DVT disk must be at least 512 KiB, the size of one block!"),
};

#undef STATUS_TEXT

} // namespace

CErrorLookup::CErrorLookup(StringView hostFolder)
    : localisedByName_(NPlatform::ReadXmlChildTexts(NPlatform::JoinPath(hostFolder, u"ErrorMsg.xml"),
                                                    "Tarvolo/ChineseSimple/ErrMsg"))
{
}

HRESULT CErrorLookup::GetErrorMessage(HRESULT code, BSTR* text, uint32_t* isWarning) noexcept
{
    if (!text || !isWarning)
        return E_INVALIDARG;
    if (code == S_OK)
        return S_OK;
    *isWarning = 0;

    StringView message;
    const auto* known = std::ranges::find(StatusCodeTable, code, &StatusText::code);
    if (known != StatusCodeTable.end()) {
        const auto localised = localisedByName_.find(known->name);
        message = localised != localisedByName_.end() ? localised->second : known->english;
    } else {
        message = NPlatform::SystemMessage(code);
        if (message.empty())
            return StatusOf(SystemError::MessageNotFound);
    }

    const BSTR copy = SysAllocString(message);
    if (!copy)
        return E_OUTOFMEMORY;
    *text = copy;
    *isWarning = known != StatusCodeTable.end() && known->name.starts_with("WARNING_");
    return S_OK;
}

} // namespace NERR
