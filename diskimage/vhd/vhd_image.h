// VHD images. A fixed one is the disk itself and a footer; a dynamic one stores only the blocks that were
// written. Either may be split into part files. Differencing disks are refused.
#pragma once

#include "diskimage/partitioned_image.h"
#include "diskimage/vhd/dynamic_disk.h"

namespace NVHD {

class CVHDImage final : public PartitionedImage {
public:
    static constexpr StringView kExtension = kVhdExtension;

    ~CVHDImage() override;

    HRESULT MakeReadOnly() noexcept override;

private:
    HRESULT OpenFiles(const String& path, NDVModule::IDVImageOpenCallback& callback) override;
    HRESULT PrepareVolume(ByteRange volume) override;
    uint64_t DiskSize() const override;
    HRESULT ReadDisk(uint64_t offset, MutableByteView buffer) override;
    HRESULT WriteDisk(uint64_t offset, ByteView data) override;

    HRESULT VhdOpen(const String& path, String& refused);
    HRESULT VhdOpenPartsAndFooter(const String& path, String& refused);
    HRESULT RepairFooter();
    uint64_t LastSector() const { return files_.Size() - sizeof(VhdFooter); }

    PartFiles files_{Io()};
    VhdFooter footer_{};
    bool footerIsCopy_ = false;
    std::optional<DynamicDisk> dynamic_;
};

class COneFormat final : public PartitionedImageFormat<CVHDImage> {};

} // namespace NVHD
