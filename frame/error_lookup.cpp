#include "frame/error_lookup.h"

#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"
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
    STATUS_TEXT(
        ERR_IMAGE_WAV_NOT_SUPPORT,
        u"This WAV file does not hold 16-bit little-endian stereo PCM at 44.1 kHz, as the audio of a disc "
        u"must!"),
    STATUS_TEXT(ERR_IMAGE_MPEG_AUDIO_NOT_SUPPORT, u"This file is MPEG audio (MP3, MP2 or AAC), which is not "
                                                  u"read: audio must be WAV, FLAC, APE or WavPack, or bare "
                                                  u"samples, of 16-bit stereo at 44.1 kHz!"),
    STATUS_TEXT(
        ERR_IMAGE_AC3_NOT_SUPPORT,
        u"This file is AC-3 audio, which is not read: audio must be WAV, FLAC, APE or WavPack, or bare "
        u"samples, of 16-bit stereo at 44.1 kHz!"),
    STATUS_TEXT(ERR_IMAGE_OGG_NOT_SUPPORT, u"This file is an Ogg file (Vorbis, Opus or FLAC in Ogg), which "
                                           u"is not read: audio must be WAV, FLAC, APE or WavPack, or bare "
                                           u"samples, of 16-bit stereo at 44.1 kHz!"),
    STATUS_TEXT(ERR_IMAGE_MATROSKA_NOT_SUPPORT, u"This file is a Matroska or WebM file, which is not read: "
                                                u"audio must be WAV, FLAC, APE or WavPack, or bare "
                                                u"samples, of 16-bit stereo at 44.1 kHz!"),
    STATUS_TEXT(
        ERR_IMAGE_AU_NOT_SUPPORT,
        u"This file is a Sun AU file, which is not read: audio must be WAV, FLAC, APE or WavPack, or bare "
        u"samples, of 16-bit stereo at 44.1 kHz!"),
    STATUS_TEXT(ERR_IMAGE_CAF_NOT_SUPPORT, u"This file is a Core Audio (CAF) file, which is not read: audio "
                                           u"must be WAV, FLAC, APE or WavPack, or bare "
                                           u"samples, of 16-bit stereo at 44.1 kHz!"),
    STATUS_TEXT(
        ERR_IMAGE_W64_NOT_SUPPORT,
        u"This file is a Wave64 file, which is not read: audio must be WAV, FLAC, APE or WavPack, or bare "
        u"samples, of 16-bit stereo at 44.1 kHz!"),
    STATUS_TEXT(
        ERR_IMAGE_AIFF_NOT_SUPPORT,
        u"This file is an AIFF file, which is not read: audio must be WAV, FLAC, APE or WavPack, or bare "
        u"samples, of 16-bit stereo at 44.1 kHz!"),
    STATUS_TEXT(ERR_IMAGE_RIFF_NOT_SUPPORT, u"This file is a RIFF file of another kind than WAV, which is "
                                            u"not read: audio must be WAV, FLAC, APE or WavPack, or bare "
                                            u"samples, of 16-bit stereo at 44.1 kHz!"),
    STATUS_TEXT(ERR_IMAGE_MP4_NOT_SUPPORT, u"This file is an MP4 file (M4A), which is not read: audio must "
                                           u"be WAV, FLAC, APE or WavPack, or bare "
                                           u"samples, of 16-bit stereo at 44.1 kHz!"),
    STATUS_TEXT(ERR_IMAGE_ASF_NOT_SUPPORT, u"This file is an ASF file (WMA), which is not read: audio must "
                                           u"be WAV, FLAC, APE or WavPack, or bare "
                                           u"samples, of 16-bit stereo at 44.1 kHz!"),
    STATUS_TEXT(
        ERR_IMAGE_AUDIO_NOT_SUPPORT,
        u"This file holds sound of a kind that is not read: audio must be WAV, FLAC, APE or WavPack, or "
        u"bare "
        u"samples, of 16-bit stereo at 44.1 kHz!"),
    STATUS_TEXT(ERR_IMAGE_CUE_TRACK_BACKWARDS, u"Track %u of the sheet starts before the track before it!"),
    STATUS_TEXT(ERR_IMAGE_CUE_TRACK_PAST_END, u"Track %u of the sheet starts past the end of its file!"),
    STATUS_TEXT(ERR_IMAGE_DRIVER_NOT_SUPPORT, u"Can't create this type of ISO!"),
    STATUS_TEXT(ERR_IMAGE_DRIVE_NOT_FOUND, u"There is no such CD/DVD drive!"),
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
    STATUS_TEXT(ERR_NET_SECURE_URL_NOT_SUPPORT,
                u"https:// and ftps:// are not read: only http:// and ftp:// URLs are!"),
    STATUS_TEXT(
        ERR_DVT_VER_NOT_SUPPORT,
        u"The version of this DVT file is not supported. Please update Tarvolo to the latest version!"),
    STATUS_TEXT(ERR_DVT_HEADER_INVALID, u"Invalid DVT header!"),
    STATUS_TEXT(ERR_DVT_PASSWORD_ERROR, u"Password Error!"),
    STATUS_TEXT(ERR_DVT_CHANGE_PASSWORD_NOT_SUPPORT, u"Only encrypted DVT files can be modified!"),
    STATUS_TEXT(ERR_DVT_TOO_LARGE, u"A DVT disk must be smaller than 2 TiB!"),
    STATUS_TEXT(ERR_DVT_TOO_SMALL, u"A DVT disk must be at least 512 KiB, the size of one block!"),
    STATUS_TEXT(
        ERR_DVT_TAIL_NOT_WRITABLE,
        u"The last, partial block of this DVT disk has no entry in its table, so it cannot be written!"),
};

#undef STATUS_TEXT

/// Where the texts of a family of statuses name the number that the low byte of the status holds: that of a
/// track, from 1 to 99.
constexpr StringView kNumberMark = u"%u";
constexpr uint32_t kNumberBits = 0xFF;
constexpr uint32_t kFirstNumber = 1;
constexpr uint32_t kLastNumber = 99;

/// The entry of the status, or of the family that it is of, with the number it carries.
std::pair<const StatusText*, uint32_t> Find(HRESULT code)
{
    const auto bits = static_cast<uint32_t>(code);
    const uint32_t number = bits & kNumberBits;
    for (const StatusText& entry : StatusCodeTable) {
        const bool isFamily = entry.english.find(kNumberMark) != StringView::npos;
        if (!isFamily && entry.code == code)
            return {&entry, 0};
        if (isFamily && (bits & ~kNumberBits) == static_cast<uint32_t>(entry.code) &&
            number >= kFirstNumber && number <= kLastNumber)
            return {&entry, number};
    }
    return {nullptr, 0};
}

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

    String message;
    const auto [known, number] = Find(code);
    if (known) {
        const auto localised = localisedByName_.find(known->name);
        message = localised != localisedByName_.end() ? localised->second : known->english;
        if (const size_t at = message.find(kNumberMark); at != String::npos)
            message.replace(at, kNumberMark.size(), NPlatform::FromUtf8(std::to_string(number)));
    } else {
        message = NPlatform::SystemMessage(code);
        if (message.empty())
            return StatusOf(SystemError::MessageNotFound);
    }

    const BSTR copy = SysAllocString(message);
    if (!copy)
        return E_OUTOFMEMORY;
    *text = copy;
    *isWarning = known && known->name.starts_with("WARNING_");
    return S_OK;
}

} // namespace NERR
