// The back end of a virtual CD/DVD drive. Requests for one image may come from several threads.
#pragma once

#include "tarvolo/records.h"
#include "tarvolo/unknown.h"

namespace NDVModule {

/// As in a device driver, a request stands at the start of a buffer of `size` bytes and the answer is
/// written over it. A buffer that is too small is E_OUTOFMEMORY. `done` and `returned` may be null.
struct IDVModuleCDImage : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = MakeGuid("07481541-826A-468F-9E55-0742D22C7830");

    /// Cooked sectors; `size` is a multiple of 2048. An audio disc has none: it answers S_OK and reads
    /// nothing.
    virtual HRESULT Read(uint64_t offset, uint32_t size, void* buffer, uint32_t* done) noexcept = 0;
    virtual HRESULT GetToc(CDROM_TOC* toc, uint32_t size) noexcept = 0;
    /// Answers a `CDROM_TOC` or a `CDROM_TOC_SESSION_DATA`, by the request's format.
    virtual HRESULT ReadTocEx(CDROM_READ_TOC_EX* requestAndOut, uint32_t size,
                              uint32_t* returned) noexcept = 0;
    virtual HRESULT GetLastSession(CDROM_TOC_SESSION_DATA* data, uint32_t size) noexcept = 0;
    virtual HRESULT GetDriveGeometry(DISK_GEOMETRY* geometry, uint32_t size) noexcept = 0;
    virtual HRESULT GetDriveGeometryEx(DISK_GEOMETRY_EX* geometry, uint32_t size) noexcept = 0;
    virtual HRESULT GetLengthInfo(uint64_t* length, uint32_t size) noexcept = 0;
    /// The SCSI commands READ TOC and READ CD.
    virtual HRESULT ScsiReadToc(uint8_t* cdbAndOut, uint32_t size) noexcept = 0;
    virtual HRESULT ScsiReadCd(uint8_t* cdbAndOut, uint32_t size, uint32_t* returned) noexcept = 0;
    /// Sectors of 2352 bytes.
    virtual HRESULT RawRead(RAW_READ_INFO* infoAndOut, uint32_t size, uint32_t* returned) noexcept = 0;
    /// Closes the image and opens another file or URL.
    virtual HRESULT Open(const WCHAR* path, IUnknown* callback) noexcept = 0;
};

} // namespace NDVModule
