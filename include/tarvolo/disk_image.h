// Mounted disk images. Reads and writes of one image may come from several threads.
#pragma once

#include "tarvolo/callbacks.h"

namespace NDVModule {

struct ISectCacheBase : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = MakeGuid("8BC3FA46-A1AC-4359-8375-359995881001");
};

/// The chosen partition as a volume. Offsets and lengths are multiples of 512; `done` may be null.
struct IDVModuleDiskImage : ISectCacheBase {
    TARVOLO_LOCAL static constexpr GUID iid = MakeGuid("02D0796C-C347-43CC-9AA4-0BD028548685");

    virtual HRESULT ReadSectors(uint64_t byteOffset, uint32_t byteLength, void* buffer,
                                uint32_t* done) noexcept = 0;
    /// E_FAIL on a read-only volume.
    virtual HRESULT WriteSectors(uint64_t byteOffset, uint32_t byteLength, const void* buffer,
                                 uint32_t* done) noexcept = 0;
    /// `cb` is the size of the record, here and below.
    virtual HRESULT GetSize(uint64_t* bytes, uint32_t cb) noexcept = 0;
    virtual HRESULT GetGeometry(DISK_GEOMETRY* geometry, uint32_t cb) noexcept = 0;
    virtual HRESULT GetGeometryEx(DISK_GEOMETRY_EX* geometry, uint32_t cb) noexcept = 0;
    virtual uint32_t IsReadOnly() noexcept = 0;
};

/// The whole virtual disk of a VHD, VDI or VMDK image, as the partition parser reads it. It takes no lock.
struct IDVModulePartParserCallback : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = MakeGuid("0DA031C6-09AC-4C5A-885F-3AE91AF46793");

    virtual HRESULT ReadDiskSectors(uint32_t sector, uint32_t count, void* buffer) noexcept = 0;
};

/// Slots 9 to 11 of every disk image: what a format supplies to the volume view. Not for hosts.
struct IDiskImageHandler : IDVModuleDiskImage {
    virtual HRESULT WriteDiskSectors(uint32_t sector, uint32_t count, const void* buffer) noexcept = 0;
    virtual HRESULT MakeReadOnly() noexcept = 0;
    virtual HRESULT PrepareWritable(IDVImageOpenCallback* callback) noexcept = 0;
};

/// A DVT password has from 1 to this many characters, which take at most `kMostDvtPasswordBytes` in the ANSI
/// code page. `CreateImage` and `ChangePassword` fail with E_FAIL on a longer one.
inline constexpr size_t kMostDvtPasswordCharacters = 128;
inline constexpr size_t kMostDvtPasswordBytes = 255;

/// The disk-image interface of a DVT image goes on with slots 12 to 14. It has no identifier of its own:
/// ask for it only of an object known to be a DVT image, such as the result of `CreateArchive(u"DVT")`.
struct IDVTImage : IDiskImageHandler {
    /// Holds an encrypted image open, shared with no one, until the object is released.
    virtual HRESULT OpenForPasswordChange(const WCHAR* path) noexcept = 0;
    virtual HRESULT ChangePassword(const WCHAR* oldPassword, const WCHAR* newPassword) noexcept = 0;
    virtual HRESULT CreateImage(const WCHAR* path, IDVUpdateCallback* callback) noexcept = 0;
};

} // namespace NDVModule
