// What VHD, VDI and VMDK share: a virtual machine's whole disk, of which the host mounts a partition.
#pragma once

#include "diskimage/block_table.h"
#include "diskimage/disk_image_base.h"
#include "frame/file_format.h"
#include "platform/path.h"

/// Chains are followed by recursion. The products that make snapshots stop far below this.
inline constexpr size_t kMaxChainLength = 1024;

/// Runs the open, and keeps requests inside the disk: a partition is offered only as far as the disk reaches,
/// and the partition table's own reads find zeros beyond it. The format's own steps may throw when memory
/// runs out.
class PartitionedImage : public DiskImage<IOpenableImage, NDVModule::IDVModulePartParserCallback> {
public:
    HRESULT Open(const WCHAR* path, IUnknown* hostCallback) noexcept override;
    HRESULT ReadDiskSectors(uint32_t sector, uint32_t count, void* buffer) noexcept final;
    HRESULT WriteDiskSectors(uint32_t sector, uint32_t count, const void* buffer) noexcept final;

protected:
    /// Makes the disk readable, and sets `readOnly_` if its files cannot be written. It changes none of them.
    virtual HRESULT OpenFiles(const String& path, NDVModule::IDVImageOpenCallback& callback) = 0;
    /// The host has chosen this range of the disk, and its access. An image that is to be written has its
    /// tables checked here, and one that is damaged is opened read-only instead.
    virtual HRESULT PrepareVolume(ByteRange volume) = 0;

    virtual uint64_t DiskSize() const = 0;
    /// Both get whole sectors: the write only inside the disk, the read also the rest of its last block.
    virtual HRESULT ReadDisk(uint64_t offset, MutableByteView buffer) = 0;
    virtual HRESULT WriteDisk(uint64_t offset, ByteView data) = 0;

    /// The open ends with `status` for a file that the image names or implies: the host learns which.
    static void ReportFileAtFault(NDVModule::IDVImageOpenCallback& callback, const String& path,
                                  HRESULT status);

    /// For a table that is damaged: the image is read as it is, and never written, not even when it closes.
    HRESULT OpenReadOnlyInstead();

    CDiskImageIOBase& Io() { return *this; }
    /// Reads the disk as it is at the time of each call.
    DiskReader Contents();

private:
    HRESULT ParsePartitions(std::vector<PartEntry>& parts);
    /// What the disk holds in place of a partition that can be mounted, where that has a name of its own.
    HRESULT WhyNoPartition();

    bool openBegun_ = false;
};

/// The descriptor of a format that is listed by `Image::kExtension`, and opened by its contents.
template <class Image>
class PartitionedImageFormat : public ImageFormat<Image> {
public:
    HRESULT GetCaps(const WCHAR* path, uint32_t, uint32_t* caps) noexcept override
    {
        if (!caps)
            return E_INVALIDARG;
        *caps = 0;
        if (!IsFileNamedLike(ViewOf(path), {Image::kExtension}))
            return ERR_NOT_THIS_FORMAT;
        *caps = NDVModule::kCapsMount;
        return S_OK;
    }
};
