// The base of every disk image. A format supplies the sectors of its whole disk; the base makes of them the
// volume that the host mounts.
//
// A format derives from `DiskImage<Main, OtherFaces...>`, which binds `CDiskImageBase` to the slots of its
// main interface, and overrides `ReadDiskSectors` and `WriteDiskSectors`.
#pragma once

#include "frame/aligned_io.h"
#include "tarvolo/disk_image.h"
#include "tarvolo/object.h"

#include <mutex>

/// Sector numbers have 32 bits, so a disk ends at 2 TiB at the latest.
inline constexpr uint64_t kMaxDiskSectors = uint64_t{1} << 32;

constexpr uint64_t SectorsToBytes(uint64_t sectors)
{
    return sectors * kDiskSectorSize;
}

struct PartEntry {
    uint32_t fsClass;
    uint32_t firstSector;
    uint32_t sectorCount;

    bool operator==(const PartEntry&) const = default;
};

class CDiskImageBase : protected CDiskImageIOBase {
public:
    /// Makes a new disk, whose size is set, open and writable; answers the volume to write through.
    ComPtr<NDVModule::IDVModuleDiskImage> OpenForFormatting();

protected:
    ~CDiskImageBase() = default;

    /// The volume calls it, like `WriteDiskSectors`, under its lock and for at least one sector.
    virtual HRESULT ReadDiskSectors(uint32_t sector, uint32_t count, void* buffer) noexcept = 0;
    virtual NDVModule::IDiskImageHandler& Handler() = 0;

    /// Lets the host choose the volume and its access; then calls `MakeReadOnly` or `PrepareWritable`.
    HRESULT ChoosePartition(std::span<const PartEntry> parts, NDVModule::IDVImageOpenCallback* callback,
                            bool includeUnknown);

    HRESULT ReadVolume(uint64_t offset, uint32_t size, void* buffer, uint32_t* done);
    HRESULT WriteVolume(uint64_t offset, uint32_t size, const void* buffer, uint32_t* done);
    HRESULT CheckQuery(const void* record, uint32_t cb) const;
    DISK_GEOMETRY Geometry() const;

    // None of these changes once the host has the image.
    bool readOnly_ = false;
    bool opened_ = false; ///< The last step of an open sets it; until then the volume refuses everything.
    uint64_t volumeSizeBytes_ = 0;
    uint32_t firstSector_ = 0;

    std::mutex lock_;

private:
    template <class Transfer>
    HRESULT TransferSectors(uint64_t offset, uint32_t size, const void* buffer, uint32_t* done,
                            Transfer&& transfer);
};

/// The main interface of every disk image but DVT, whose slot 12 is another.
struct IOpenableImage : NDVModule::IDiskImageHandler {
    virtual HRESULT Open(const WCHAR* path, IUnknown* hostCallback) noexcept = 0;
};

template <std::derived_from<NDVModule::IDiskImageHandler> Main, class... Others>
class DiskImage : public ComObject<Main, Others...>, public CDiskImageBase {
public:
    HRESULT ReadSectors(uint64_t offset, uint32_t size, void* buffer, uint32_t* done) noexcept final
    {
        return ReadVolume(offset, size, buffer, done);
    }

    HRESULT WriteSectors(uint64_t offset, uint32_t size, const void* buffer, uint32_t* done) noexcept final
    {
        return WriteVolume(offset, size, buffer, done);
    }

    HRESULT GetSize(uint64_t* bytes, uint32_t cb) noexcept final
    {
        RETURN_IF_FAILED(CheckQuery(bytes, cb));
        *bytes = volumeSizeBytes_;
        return S_OK;
    }

    HRESULT GetGeometry(DISK_GEOMETRY* geometry, uint32_t cb) noexcept final
    {
        RETURN_IF_FAILED(CheckQuery(geometry, cb));
        *geometry = Geometry();
        return S_OK;
    }

    HRESULT GetGeometryEx(DISK_GEOMETRY_EX* geometry, uint32_t cb) noexcept final
    {
        RETURN_IF_FAILED(CheckQuery(geometry, cb));
        geometry->Geometry = Geometry();
        geometry->DiskSize = static_cast<int64_t>(volumeSizeBytes_);
        return S_OK;
    }

    uint32_t IsReadOnly() noexcept final { return readOnly_; }
    HRESULT MakeReadOnly() noexcept override { return S_OK; }
    HRESULT PrepareWritable(NDVModule::IDVImageOpenCallback*) noexcept override { return S_OK; }

protected:
    void* FindFace(const GUID& id) noexcept override
    {
        return id == NDVModule::ISectCacheBase::iid ? static_cast<Main*>(this)
                                                    : ComObject<Main, Others...>::FindFace(id);
    }

private:
    NDVModule::IDiskImageHandler& Handler() final { return *this; }
};
