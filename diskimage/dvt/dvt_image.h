// DVT, our own disk image: one volume without a partition table, in a file that grows as it is written and
// may be encrypted. docs/dvt.md describes the format. Every change goes to the file at once.
#pragma once

#include "diskimage/dvt/header.h"
#include "diskimage/dvt/run_layout.h"
#include "tarvolo/descriptor.h"

namespace NDVT {

/// An object is mounted, or creates an image, or changes a password. Only a volume's reads and writes may
/// come from several threads.
class CDVTImage final : public DiskImage<NDVModule::IDVTImage, NDVModule::IDVArchiveCompressFile> {
public:
    HRESULT DvtOpen(StringView path, IUnknown* hostCallback);

    HRESULT ReadDiskSectors(uint32_t sector, uint32_t count, void* buffer) noexcept override;
    HRESULT WriteDiskSectors(uint32_t sector, uint32_t count, const void* buffer) noexcept override;

    HRESULT Compress(NDVModule::IDVUpdateCallback* callback) noexcept override
    {
        return DvtCompress(callback);
    }
    HRESULT CreateImage(const WCHAR* path, NDVModule::IDVUpdateCallback* callback) noexcept override;

    HRESULT OpenForPasswordChange(const WCHAR* path) noexcept override;
    HRESULT ChangePassword(const WCHAR* oldPassword, const WCHAR* newPassword) noexcept override;

private:
    HRESULT LoadLayout(NDVModule::IDVImageOpenCallback& host);
    HRESULT LoadRuns(const DvtRunHeader& header, uint64_t fileSize);
    HRESULT LoadBlocks(DvtHeader& header, uint64_t fileSize);
    HRESULT DetectBareVolume(uint32_t& fsClass);
    void CloseFile();

    HRESULT DvtCompress(NDVModule::IDVUpdateCallback* callback) noexcept;
    HRESULT DvtWriteNewHeader(DvtHeader& plain, const DvtHeader& stored);

    HRESULT DvtReadHeaderForChange(DvtHeader& header);
    HRESULT ReplaceHeader(const DvtHeader& old, const DvtHeader& changed);

    NPlatform::File file_;
    std::unique_ptr<DvtLayout> layout_; ///< Null while there is no disk to serve.
};

class COneFormat final : public NDVModule::FormatDescriptor {
public:
    HRESULT GetCaps(const WCHAR* path, uint32_t deep, uint32_t* caps) noexcept override;
    HRESULT CreateArchive(const WCHAR* typeName, NDVModule::IDVArchiveCompressFile** out) noexcept override;
    HRESULT OpenForMount(const WCHAR* path, IUnknown** out, IUnknown* hostCallback) noexcept override;
};

} // namespace NDVT
