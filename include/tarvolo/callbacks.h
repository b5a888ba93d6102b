// The interfaces that a host implements. The engine calls them on the thread that called it, but while an
// archive is compressed or extracted the archive library may call from threads of its own.
#pragma once

#include "tarvolo/property.h"
#include "tarvolo/records.h"
#include "tarvolo/streams.h"

namespace NDVModule {

/// Asked of the object given to `OpenForMount` by disk images and by encrypted ISZ images.
struct IDVImageOpenCallback : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = MakeGuid("D648DA33-E593-4C75-87C2-CA1C8563A1BA");

    /// `bytes` is the size of all the records; `chosenIndex`, preset to 0, takes the `index` of one.
    virtual HRESULT SelectPartition(const PartitionChoice* records, uint32_t bytes,
                                    uint32_t* chosenIndex) noexcept = 0;
    /// Preset to 1.
    virtual HRESULT QueryReadOnly(uint32_t* readOnly) noexcept = 0;
    /// An image of a `WritableImageKind` is about to be opened writable; a failure refuses that.
    virtual HRESULT NotifyWritable(uint32_t imageKind) noexcept = 0;
    /// The path of a parent image that is not beside its child.
    virtual HRESULT GetParentPath(WCHAR* buffer, uint32_t characters) noexcept = 0;
    virtual HRESULT GetPassword(BSTR* password) noexcept = 0;
    /// Preset to 512 MiB, FAT32 and no memory: everything goes to the overflow file.
    virtual HRESULT GetRamDiskParams(uint64_t* sizeBytes, uint32_t* fsType,
                                     uint64_t* memoryBudget) noexcept = 0;
};

/// Asked of the update callback when an image is created.
struct IDVImageOptions : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = MakeGuid("5DB7BF2B-6007-4B6C-BCAB-4954956504A2");

    /// A yes-or-no option of the archive library; exactly S_OK means yes.
    virtual HRESULT GetOptionFlag() noexcept = 0;
    virtual HRESULT GetVolumeLabel(WCHAR* buffer, uint32_t characters) noexcept = 0;
    /// The optical drive to copy; 0 builds the ISO image from the callback's items.
    virtual HRESULT GetDriveLetter(WCHAR* letter) noexcept = 0;
    virtual HRESULT GetDriveSpeed(uint16_t* speed) noexcept = 0;
    /// Size and `FileSystemClass` of a new DVT image; must answer exactly S_OK.
    virtual HRESULT GetNewDiskParams(uint64_t* sizeBytes, uint32_t* fsType) noexcept = 0;
};

/// Asked of the object given to `OpenForMount` by archives.
struct IDVArchiveMountCallback : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = MakeGuid("90527A23-AE73-4D03-93C6-79BBD31D4065");

    /// `handler` tells the mounted archives apart.
    virtual HRESULT GetPassword(void* handler, BSTR* password) noexcept = 0;
    virtual HRESULT ReportOpenProgress(uint32_t files) noexcept = 0;
    /// The progress of building the index; a failure cancels it.
    virtual HRESULT SetTotal(uint64_t bytes) noexcept = 0;
    virtual HRESULT SetCompleted(const uint64_t* bytes) noexcept = 0;
};

/// The callback of opening an archive for browsing. It is asked for `IDVArchiveVolumeCallback` only.
struct IDVArchiveOpenCallback : IUnknown {
    virtual HRESULT CryptoGetTextPassword(BSTR* password) noexcept = 0;
    virtual HRESULT ReportOpenProgress(uint32_t files, const uint64_t* bytes) noexcept = 0;
};

/// May be answered by the callback of an archive's open, for browsing or for mounting, and by that of a disk
/// image's open.
struct IDVArchiveVolumeCallback : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = MakeGuid("2C20BC17-4C9A-4C41-BFC6-9ACA758C4BF2");

    /// Called once the open has failed, or has left items out, for the want of this volume. `path` lies
    /// in the archive's folder, written as the path of the archive was. A VMDK calls it with the full path of
    /// a parent or an extent that its descriptors name and that is not there. The result is ignored.
    virtual HRESULT VolumeNotFound(const WCHAR* path) noexcept = 0;
};

/// May be answered by the callback of a disk image's open.
struct IDVImageFileCallback : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = MakeGuid("B7929326-667B-4797-9B9E-BF33F724885D");

    /// Called once the open has failed with `status` for a file that the image names or implies and may not
    /// use: a VMDK with the full path of an extent that leads out of the folder of the descriptor
    /// that names it, a VHD with that of a part file that leads out of the image's. The result is ignored.
    virtual HRESULT FileRefused(const WCHAR* path, HRESULT status) noexcept = 0;
};

/// Takes the bytes of one extracted item, in order.
struct IDVItemOutStream : IUnknown {
    virtual HRESULT Write(const void* data, uint32_t size, uint32_t* written) noexcept = 0;
};

/// The `mode` of `IDVExtractCallback::GetStream`.
enum ExtractMode : int32_t { kModeExtract = 0, kModeTest = 1 };

struct IDVExtractCallback : IUnknown {
    virtual HRESULT SetTotal(uint64_t bytes) noexcept = 0;
    /// A failure cancels the operation.
    virtual HRESULT SetCompleted(const uint64_t* bytes) noexcept = 0;
    /// Once per item: 0, an ERR_ITEM_* status, or another `ItemResult` of the archive library.
    virtual HRESULT SetOperationResult(HRESULT result) noexcept = 0;
    virtual HRESULT CryptoGetTextPassword(BSTR* password) noexcept = 0;
    /// S_FALSE, or no stream, skips the item.
    virtual HRESULT GetStream(uint32_t index, int32_t mode, IDVItemOutStream** out) noexcept = 0;
};

/// What the archive library says of one item.
enum ItemResult : int32_t {
    kItemGood = 0,
    kItemUnsupportedMethod = 1,
    kItemDataError = 2,
    kItemCrcError = 3,
    kItemUnavailable = 4,
    kItemUnexpectedEnd = 5,
    kItemDataAfterEnd = 6,
    kItemNotAnArchive = 7,
    kItemHeaderError = 8,
    kItemWrongPassword = 9,
    kItemFailed = 10,
};

/// The volume size that stands for a single output file.
TARVOLO_LOCAL inline constexpr uint64_t kNoVolumes = ~uint64_t{0};
/// The `indexInArchive` of an item that the old archive does not hold.
TARVOLO_LOCAL inline constexpr uint32_t kNotInArchive = ~uint32_t{0};

/// Drives `Compress`: it describes the new archive or image and supplies its streams.
struct IDVUpdateCallback : IUnknown {
    /// Passed through from the archive library.
    virtual HRESULT QueryUpdateValue(uint32_t value, uint32_t* out) noexcept = 0;
    /// Preset to 0.
    virtual HRESULT GetSolidFlag(uint32_t* solid) noexcept = 0;
    virtual HRESULT Unused5() noexcept { return E_NOTIMPL; }
    virtual HRESULT Unused6() noexcept { return E_NOTIMPL; }
    /// Preset to 1. 7z and ZIP take it as the number of threads, on which the callback and its streams are
    /// then called too; QPA takes it as a flag.
    virtual HRESULT GetMultiThreadFlag(uint32_t* multiThread) noexcept = 0;
    /// Preset to `kNoVolumes`.
    virtual HRESULT GetVolumeSize(uint32_t index, uint64_t* size) noexcept = 0;
    /// 0, 1, 3, 5, 7 or 9, preset to 5; `index` is -1.
    virtual HRESULT GetCompressionLevel(int32_t index, uint32_t* level) noexcept = 0;
    /// The items of the result, kept ones included.
    virtual HRESULT GetUpdateItemCount(uint32_t* count) noexcept = 0;
    /// `encryptHeaders` may be null.
    virtual HRESULT GetPasswordInfo(int32_t* defined, int32_t* encryptHeaders, BSTR* password) noexcept = 0;
    /// Each of the three may be null.
    virtual HRESULT GetUpdateItemInfo(uint32_t index, int32_t* newData, int32_t* newProperties,
                                      uint32_t* indexInArchive) noexcept = 0;
    virtual HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) noexcept = 0;
    virtual HRESULT SetTotal(uint64_t bytes) noexcept = 0;
    /// A failure cancels the operation.
    virtual HRESULT SetCompleted(const uint64_t* bytes) noexcept = 0;
    /// The outcome of an item of an archive, or of a whole ISO image.
    virtual HRESULT SetOperationResult(HRESULT result) noexcept = 0;
    virtual HRESULT SetRatioInfo(uint64_t inSize, uint64_t outSize) noexcept = 0;
    /// The data of a new item; a directory has none. For an archive the stream must be an `IInStream`.
    virtual HRESULT GetStream(uint32_t index, uint32_t* attributes,
                              ISequentialInStream** stream) noexcept = 0;
    /// Index 0 is the single output of an archive; volumes count from 1.
    virtual HRESULT GetOutStream(uint32_t index, IOutStream** stream) noexcept = 0;
    virtual HRESULT Unused20() noexcept { return E_NOTIMPL; }
    /// The path of the ISO or DVT file to create.
    virtual HRESULT GetOutputPath(WCHAR* buffer, uint32_t characters) noexcept = 0;
};

/// Answers a request for a path: the text with its terminator, or a failure when that does not fit.
inline HRESULT FillPathBuffer(StringView path, WCHAR* buffer, uint32_t characters) noexcept
{
    if (path.size() >= characters)
        return StatusOf(SystemError::NameTooLong);
    buffer[path.copy(buffer, path.size())] = 0;
    return S_OK;
}

} // namespace NDVModule
