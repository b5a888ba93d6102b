// The back end of a virtual CD/DVD drive, and the descriptor of all disc images.
#pragma once

#include "cdimage/sector_reader.h"
#include "frame/file_format.h"
#include "tarvolo/cd_image.h"

#include <mutex>

namespace NISO {

/// Reads may come from several threads and take turns. The other requests never wait for a read, and so must
/// not run during an `Open`. After an `Open` that fails, the drive is empty.
class CCDImage final : public ComObject<NDVModule::IDVModuleCDImage, NDVModule::IDVArchiveCompressFile> {
public:
    HRESULT Read(uint64_t offset, uint32_t size, void* buffer, uint32_t* done) noexcept override;
    HRESULT GetToc(CDROM_TOC* toc, uint32_t size) noexcept override;
    HRESULT ReadTocEx(CDROM_READ_TOC_EX* requestAndOut, uint32_t size, uint32_t* returned) noexcept override;
    HRESULT GetLastSession(CDROM_TOC_SESSION_DATA* data, uint32_t size) noexcept override;
    HRESULT GetDriveGeometry(DISK_GEOMETRY* geometry, uint32_t size) noexcept override;
    HRESULT GetDriveGeometryEx(DISK_GEOMETRY_EX* geometry, uint32_t size) noexcept override;
    HRESULT GetLengthInfo(uint64_t* length, uint32_t size) noexcept override;
    HRESULT ScsiReadToc(uint8_t* cdbAndOut, uint32_t size) noexcept override;
    HRESULT ScsiReadCd(uint8_t* cdbAndOut, uint32_t size, uint32_t* returned) noexcept override;
    HRESULT RawRead(RAW_READ_INFO* infoAndOut, uint32_t size, uint32_t* returned) noexcept override;
    HRESULT Open(const WCHAR* path, IUnknown* callback) noexcept override;

    /// Makes an ISO file. It needs no open image, and leaves one as it is.
    HRESULT Compress(NDVModule::IDVUpdateCallback* callback) noexcept override;

private:
    HRESULT ReadRawSectors(RAW_READ_INFO request, MutableByteView buffer, uint32_t* returned) noexcept;
    void CloseCdImage();

    std::mutex lock_;
    Disc disc_;
    std::optional<SectorReader> reader_; ///< Present while an image is open.
};

class COneFormat final : public ImageFormat<CCDImage> {
public:
    HRESULT GetCaps(const WCHAR* path, uint32_t deep, uint32_t* caps) noexcept override;
    HRESULT CreateArchive(const WCHAR* typeName, NDVModule::IDVArchiveCompressFile** out) noexcept override;
};

} // namespace NISO
