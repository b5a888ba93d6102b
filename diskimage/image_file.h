// The files in which VHD, VDI and VMDK images live.
#pragma once

#include "frame/aligned_io.h"

/// The bytes into which an image's offsets point: one file, or several in a row.
class ByteSpace {
public:
    virtual uint64_t Size() const = 0;
    /// What lies beyond the end reads as zeros.
    virtual HRESULT ReadAt(uint64_t offset, MutableByteView buffer) = 0;
    /// A write beyond the end moves it, by whole sectors.
    virtual HRESULT WriteAt(uint64_t offset, ByteView data) = 0;

protected:
    ~ByteSpace() = default;
};

/// Where a file that an image names or implies is to be opened, every link on its way followed, the last one
/// too: nothing when that lies outside the folder of `image`, as its path names it. Else a stranger's image,
/// or a link beside it, could lead to any file, which would be read and written as the image's.
std::optional<String> PlaceInFolderOf(StringView image, StringView path);

/// A file is opened for reading, and for writing only once it is known to be an image: that locks out its
/// other readers.
class ImageFile final : public ByteSpace {
public:
    /// All the files of an image share its `io`, which outlives them.
    explicit ImageFile(CDiskImageIOBase& io) : io_(&io) {}
    ImageFile(ImageFile&&) = default;
    /// Gives back the room that it grew ahead of its contents.
    ~ImageFile();

    HRESULT Open(StringView path);
    /// Fails when the name is taken.
    HRESULT Create(StringView path);
    /// A file that is protected or in use stays open for reading, which sets `readOnly`.
    HRESULT ReopenWritable(bool& readOnly);
    HRESULT ReopenReadOnly();

    const String& Path() const { return file_.Path(); }
    /// Whether the open file is the one that `place`, a path with its links resolved, names. Between a check
    /// of a place and the open, a link put there, or in place of a folder on the way, may have led elsewhere.
    bool IsAt(StringView place) const;
    bool HoldsWholeSectors() const;
    HRESULT SetSize(uint64_t size);
    /// Lets it grow by more than is written, where nothing depends on the file's length: one change of size
    /// then serves many blocks. A process that dies leaves the room behind, which reads as zeros.
    void GrowInSteps() { extent_.growthStep = kGrowthStep; }
    /// For a file that holds nothing beyond `end` that its image needs, such as the room that a process which
    /// died left behind: new data goes there, and what is left of it is given back.
    void RoomBeyond(uint64_t end);

    uint64_t Size() const override { return extent_.contents; }
    /// The block of the file system, where the file is unbuffered; else 1.
    uint64_t FileSystemBlock() const { return file_.IsUnbuffered() ? file_.Alignment().block : 1; }
    HRESULT ReadAt(uint64_t offset, MutableByteView buffer) override;
    HRESULT WriteAt(uint64_t offset, ByteView data) override;

private:
    static constexpr uint64_t kGrowthStep = 32 * MiB;

    HRESULT GiveBackRoom();
    /// After the file is opened anew by its name: fails, and closes it, unless it is the one it was before.
    HRESULT StillHolds(const NPlatform::FileId& before);

    CDiskImageIOBase* io_;
    NPlatform::File file_;
    bool writable_ = false;
    FileExtent extent_;
};
