// The files of a VHD as one run of bytes: the image file, then "name.v01", "name.v02" and so on.
#pragma once

#include "diskimage/image_file.h"
#include "diskimage/vhd/vhd_format.h"

#include <vector>

namespace NVHD {

/// A write goes on in a new part when the volume has room but limits the size of files, as FAT32 does.
class PartFiles final : public ByteSpace {
public:
    explicit PartFiles(CDiskImageIOBase& io) : io_(io) {}

    /// Opens the image file and the parts that follow it. Sets `readOnly` if one cannot be written. A part
    /// that leads out of the image's folder ends the open, and `refused` receives its path.
    HRESULT Open(const String& path, bool& readOnly, String& refused);
    HRESULT ReopenReadOnly();

    /// A new part is started only where a whole block has room in it.
    void SetBlockSize(uint64_t size) { blockSize_ = size; }

    uint64_t Size() const override;
    uint64_t LastPartStart() const { return Size() - parts_.back().Size(); }
    /// The first offset from `offset` on that begins a block of the file system in the last part. Data
    /// written there from the start of such a block is written fastest.
    uint64_t FileSystemBlockFrom(uint64_t offset) const;
    /// Of the last part: the unit in which it is best written where it grows.
    uint64_t LastFileSystemBlock() const { return parts_.back().FileSystemBlock(); }
    HRESULT ReadAt(uint64_t offset, MutableByteView buffer) override { return VhdReadAt(offset, buffer); }
    HRESULT WriteAt(uint64_t offset, ByteView data) override { return VhdWriteAt(offset, data); }
    /// A write that only the last part may take: where that part can grow no further, it fails, and no new
    /// part is started.
    HRESULT GrowLastPart(uint64_t offset, ByteView data);
    /// Cuts the last part, so that all of them end at `size`, which lies in that part.
    HRESULT ShortenLastPart(uint64_t size);

private:
    HRESULT OpenLaterParts(String& refused);
    HRESULT LeaveStrayParts();
    HRESULT EndOfContents(const VhdFooter& own, uint64_t& end);
    String PartName(size_t number) const;

    template <class Byte, class Serve>
    HRESULT ForEachPart(uint64_t offset, std::span<Byte> buffer, Serve&& serve);
    HRESULT VhdReadAt(uint64_t offset, MutableByteView buffer);
    HRESULT VhdWriteAt(uint64_t offset, ByteView data);

    HRESULT VhdCheckFreeSpace(uint64_t bytes) const;
    HRESULT VhdStartNewPart(uint64_t offset, ByteView data);
    HRESULT CutLastPart(uint64_t cut, ImageFile& next, uint64_t offset, ByteView data);

    CDiskImageIOBase& io_;
    std::vector<ImageFile> parts_;
    uint64_t blockSize_ = kUsualBlockSize;
    bool mayBeSplit_ = false; ///< Whether an open would know the image without its last sector.
    bool leftOver_ = false;   ///< Whether the file that the next part would be is one that the image left.
};

} // namespace NVHD
