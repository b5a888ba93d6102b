// Archives and folders. Item paths are joined by `\`. The readers of a mounted archive may be used from
// several threads; everything else of one object is for one thread at a time.
#pragma once

#include "tarvolo/callbacks.h"

namespace NDVModule {

struct IDVFormatOpen : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = MakeGuid("549B0286-5582-42FF-8745-E6DD0E42ABD5");

    /// Opens for browsing.
    virtual HRESULT Open(const WCHAR* path, IDVArchiveOpenCallback* callback) noexcept = 0;
    /// `callback` must answer `IDVArchiveMountCallback`.
    virtual HRESULT OpenForMount(const WCHAR* path, IUnknown* callback) noexcept = 0;
};

/// The list of items. A folder answers only `GetNumberOfItems` and `GetProperty`.
struct IDVArchiveBase : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = MakeGuid("1CCD6D50-688C-49AD-9988-D8F3D096F700");

    virtual HRESULT GetArchiveInfo(ArchiveInfo* info) noexcept = 0;
    virtual HRESULT GetNumberOfProperties(uint32_t* count) noexcept = 0;
    virtual HRESULT GetPropertyInfo(uint32_t index, PROPID* id) noexcept = 0;
    virtual HRESULT GetNumberOfItems(uint32_t* count) noexcept = 0;
    virtual HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) noexcept = 0;
    /// A null buffer asks for the size (preset `bytes` to 0); else `bytes` must be exactly that size.
    virtual HRESULT GetComment(void* buffer, uint32_t* bytes) noexcept = 0;
};

struct IDVSetArchiveProperties : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = MakeGuid("27C480FB-5DCA-4394-B0C9-0D8C60DB6C66");

    /// Passed to the archive library.
    virtual HRESULT SetProperties(const WCHAR* const* names, const PROPVARIANT* values,
                                  uint32_t count) noexcept = 0;
};

/// The `count` that stands for every item; `indices` is then not looked at.
TARVOLO_LOCAL inline constexpr uint32_t kAllItems = ~uint32_t{0};

/// `indices` are in ascending order. An archive that is cut off, lacks a volume or has damaged headers gives
/// the items that it still has, and then every operation here answers that damage, even one of no items.
struct IDVArchiveExtractToStream : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = MakeGuid("168FEE29-4887-49C8-91B2-43C402A0FA09");

    virtual HRESULT Extract(const uint32_t* indices, uint32_t count,
                            IDVExtractCallback* callback) noexcept = 0;
    /// Has no way to ask for a password: an encrypted item ends it with E_ABORT.
    virtual HRESULT ExtractToFolder(const WCHAR* folder, const uint32_t* indices,
                                    uint32_t count) noexcept = 0;
    virtual HRESULT Test(const uint32_t* indices, uint32_t count, IDVExtractCallback* callback) noexcept = 0;
};

/// Reads one item at any offset. It holds no reference to its archive or folder, which must outlive it.
struct IFileCacheBase : IUnknown {
    /// `read` is less than `size` only at the item's end.
    virtual HRESULT Read(uint64_t offset, uint32_t size, void* buffer, uint32_t* read) noexcept = 0;
    virtual HRESULT Unused4() noexcept { return E_NOTIMPL; }
    virtual HRESULT Unused5() noexcept { return E_NOTIMPL; }
};

/// A mounted archive or folder.
struct IDVModuleDynamicExtract : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = MakeGuid("3A535673-465A-450F-A2B8-4E4B40E75886");

    /// The source of passwords for later reads: an `IDVArchiveMountCallback`, used as it is given.
    virtual HRESULT SetCallback(IUnknown* callback) noexcept = 0;
    virtual HRESULT CreateFileCache(uint32_t itemIndex, IFileCacheBase** out) noexcept = 0;
};

struct IDVArchiveCompressFile : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = MakeGuid("29105A2A-A79C-4415-BF30-647849F31ADE");

    /// Creates an archive or image; on an opened archive, writes its updated form to a new stream.
    virtual HRESULT Compress(IDVUpdateCallback* callback) noexcept = 0;
};

} // namespace NDVModule
