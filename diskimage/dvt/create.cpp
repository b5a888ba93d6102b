// A new image: version 2, with an empty table, and then a fresh volume if the host wants one.

#include "diskimage/dvt/block_layout.h"
#include "diskimage/dvt/dvt_image.h"
#include "diskimage/volformat/vol_formatter.h"
#include "frame/blocks.h"
#include "frame/bytes.h"
#include "frame/file_format.h"
#include "platform/file_system.h"

using namespace NDVModule;

namespace NDVT {
namespace {

constexpr uint32_t kNewBlockBytes = 512 * KiB;
/// The header counts the disk's sectors in 32 bits.
constexpr uint64_t kLargestDisk = SectorsToBytes(kMaxDiskSectors - 1);

HRESULT AskDiskParams(IDVUpdateCallback& host, uint64_t& size, uint32_t& fsType)
{
    ComPtr<IDVImageOptions> options;
    RETURN_IF_FAILED(Query(&host, options));
    if (options->GetNewDiskParams(&size, &fsType) != S_OK || size == 0)
        return E_FAIL;
    if (size > kLargestDisk)
        return ERR_DVT_TOO_LARGE;
    // A disk without one whole block has no entry in its table, and no sector of it could be written.
    return size >= kNewBlockBytes ? S_OK : ERR_DVT_TOO_SMALL;
}

/// Leaves the password empty when the host has none. A failure, such as a cancelled prompt, must not be taken
/// for that: it would leave in plain what the user meant to protect.
HRESULT AskPassword(IDVUpdateCallback& host, Bstr& password)
{
    int32_t defined = 0;
    int32_t encryptHeaders = 0;
    const HRESULT status = host.GetPasswordInfo(&defined, &encryptHeaders, password.Put());
    if (status != S_OK || defined == 0)
        password = {};
    return status == S_FALSE || status == E_NOTIMPL || Succeeded(status) ? S_OK : status;
}

/// The header as the image uses it, and as the file is to hold it.
HRESULT ComposeHeader(uint64_t size, StringView password, DvtHeader& plain, DvtHeader& stored)
{
    plain.magic = kDvtMagic;
    plain.version = kVersionCrc;
    plain.geometry = {.blockBytes = kNewBlockBytes,
                      .tableOffset = sizeof(DvtHeader),
                      .diskSectors = static_cast<uint32_t>(DivideRoundingUp(size, kDiskSectorSize))};
    if (password.empty()) {
        stored = plain;
    } else {
        NCrypto::RandomPool pool;
        RETURN_IF_FAILED(AddMasterKey(plain, pool));
        stored = plain;
        RETURN_IF_FAILED(EncipherHeader(stored, password, pool));
    }
    stored.crc = HeaderCrc(stored);
    return S_OK;
}

} // namespace

HRESULT CDVTImage::DvtCompress(IDVUpdateCallback* callback) noexcept
{
    if (!callback)
        return E_INVALIDARG;
    const ComPtr host(callback);
    return Guarded([&] {
        String path;
        RETURN_IF_FAILED(AskOutputPath(*host, path));
        return CreateImage(path.c_str(), callback);
    });
}

HRESULT CDVTImage::CreateImage(const WCHAR* path, IDVUpdateCallback* callback) noexcept
{
    if (ViewOf(path).empty() || !callback)
        return E_INVALIDARG;
    return Guarded([&] {
        CloseFile();
        uint64_t size = 0;
        uint32_t fsType = kFsOther;
        RETURN_IF_FAILED(AskDiskParams(*callback, size, fsType));

        // All that the user may cancel or get wrong comes before a file at the path is replaced.
        Bstr password;
        RETURN_IF_FAILED(AskPassword(*callback, password));
        Wiped<DvtHeader> plain;
        Wiped<DvtHeader> stored;
        RETURN_IF_FAILED(ComposeHeader(size, ViewOf(password.Get()), plain, stored));

        RETURN_IF_FAILED(file_.Open(path, NPlatform::OpenMode::CreateAlways));
        if (const HRESULT status = Guarded([&] { return DvtWriteNewHeader(plain, stored); });
            Failed(status)) {
            CloseFile();
            std::ignore = NPlatform::RemoveFile(path); // The first failure is the one to report.
            return status;
        }
        // A volume over sectors that cannot be written would fail once it is nearly full.
        return NVOL::FormatVolume(this, fsType, std::min(size, DvtWritableBytes(plain.geometry)));
    });
}

HRESULT CDVTImage::DvtWriteNewHeader(DvtHeader& plain, const DvtHeader& stored)
{
    CDiskImageIOBase& io = *this;
    auto blocks = std::make_unique<DvtBlockLayout>(file_, io, plain);
    RETURN_IF_FAILED(WriteAt(file_, 0, BytesOf(stored)));
    RETURN_IF_FAILED(blocks->WriteEmptyTable());
    readOnly_ = false;
    volumeSizeBytes_ = SectorsToBytes(plain.geometry.diskSectors);
    layout_ = std::move(blocks);
    return S_OK;
}

} // namespace NDVT
