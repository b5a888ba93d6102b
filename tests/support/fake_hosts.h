// Hosts whose answers a test sets, and which remember what they were asked. Derive from one to make a single
// slot behave otherwise.
#pragma once

#include "frame/memory_stream.h"
#include "support/files.h"
#include "tarvolo/tarvolo.h"

namespace NTest {

/// The answer to a request for a password. Without a text it is E_ABORT, as from a user who cancels.
struct PasswordAnswer {
    std::optional<String> text;
    int timesAsked = 0;

    HRESULT Give(BSTR* password);
};

/// What a host was told of an operation's progress.
struct ProgressLog {
    std::optional<uint64_t> total;
    std::vector<uint64_t> completed;
    /// A report of this many bytes or more is answered E_ABORT.
    std::optional<uint64_t> cancelAt;

    HRESULT SetTotal(uint64_t bytes);
    HRESULT SetCompleted(const uint64_t* bytes);
};

/// The callback of `OpenForMount`, for every format.
struct MountHost : ComObject<NDVModule::IDVImageOpenCallback, NDVModule::IDVArchiveMountCallback> {
    bool writable = false;
    std::optional<uint32_t> partition; ///< By default, the first that is offered.
    std::vector<Path> parents;         ///< Answered in turn; then E_ABORT.
    uint64_t ramDiskSize = 64 * MiB;
    uint32_t ramDiskFileSystem = NDVModule::kFsOther;
    uint64_t ramDiskMemory = 64 * MiB;
    PasswordAnswer password;

    std::vector<NDVModule::PartitionChoice> offered;
    std::vector<uint32_t> writableNotices;
    ProgressLog progress;

    HRESULT SelectPartition(const NDVModule::PartitionChoice* records, uint32_t bytes,
                            uint32_t* chosenIndex) noexcept override;
    HRESULT QueryReadOnly(uint32_t* readOnly) noexcept override;
    HRESULT NotifyWritable(uint32_t imageKind) noexcept override;
    HRESULT GetParentPath(WCHAR* buffer, uint32_t characters) noexcept override;
    HRESULT GetPassword(BSTR* text) noexcept override { return password.Give(text); }
    HRESULT GetRamDiskParams(uint64_t* sizeBytes, uint32_t* fsType, uint64_t* memoryBudget) noexcept override;

    HRESULT GetPassword(void*, BSTR* text) noexcept override { return password.Give(text); }
    HRESULT ReportOpenProgress(uint32_t) noexcept override { return S_OK; }
    HRESULT SetTotal(uint64_t bytes) noexcept override { return progress.SetTotal(bytes); }
    HRESULT SetCompleted(const uint64_t* bytes) noexcept override { return progress.SetCompleted(bytes); }
};

/// The callback of `OpenArchive`.
struct OpenHost : ComObject<NDVModule::IDVArchiveOpenCallback> {
    PasswordAnswer password;

    HRESULT CryptoGetTextPassword(BSTR* text) noexcept override { return password.Give(text); }
    HRESULT ReportOpenProgress(uint32_t, const uint64_t*) noexcept override { return S_OK; }
};

/// The callback of `Extract` and `Test`. It keeps the items in memory.
struct ExtractHost : ComObject<NDVModule::IDVExtractCallback> {
    PasswordAnswer password;

    std::map<uint32_t, Bytes> data;
    std::map<uint32_t, HRESULT> results;
    ProgressLog progress;

    HRESULT SetTotal(uint64_t bytes) noexcept override { return progress.SetTotal(bytes); }
    HRESULT SetCompleted(const uint64_t* bytes) noexcept override { return progress.SetCompleted(bytes); }
    HRESULT SetOperationResult(HRESULT result) noexcept override;
    HRESULT CryptoGetTextPassword(BSTR* text) noexcept override { return password.Give(text); }
    HRESULT GetStream(uint32_t index, int32_t mode, NDVModule::IDVItemOutStream** out) noexcept override;

private:
    uint32_t current_ = 0;
};

/// 2020-09-13 12:26:40 UTC.
inline constexpr FILETIME kSomeTime = FILETIME::FromTicks(132'444'736'000'000'000);

struct NewItem {
    String path; ///< Joined by `\`.
    Bytes data;
    uint32_t attributes = FILE_ATTRIBUTE_ARCHIVE;
    FILETIME time = kSomeTime;
    /// Set for an item that an update keeps as it is.
    uint32_t indexInArchive = NDVModule::kNotInArchive;
};

std::vector<NewItem> ItemsOf(const Tree& tree);

/// The callback of `Compress`, for every format. Volumes go to `output` with ".001" and so on added.
struct UpdateHost : ComObject<NDVModule::IDVUpdateCallback, NDVModule::IDVImageOptions> {
    explicit UpdateHost(Path outputPath, std::vector<NewItem> newItems = {});

    Path output;
    std::vector<NewItem> items;
    uint32_t level = 5;
    bool solid = false;
    bool multiThread = true;
    uint64_t volumeSize = NDVModule::kNoVolumes;
    std::optional<String> password;
    bool encryptHeaders = false;
    String label;
    WCHAR driveLetter = 0;
    uint16_t driveSpeed = 0;
    uint64_t diskSize = 0;
    uint32_t diskFileSystem = NDVModule::kFsOther;

    std::vector<HRESULT> results;
    ProgressLog progress;

    HRESULT QueryUpdateValue(uint32_t, uint32_t* out) noexcept override { return Store(out, 0); }
    HRESULT GetSolidFlag(uint32_t* out) noexcept override { return Store(out, solid); }
    HRESULT GetMultiThreadFlag(uint32_t* out) noexcept override { return Store(out, multiThread); }
    HRESULT GetVolumeSize(uint32_t, uint64_t* out) noexcept override { return Store(out, volumeSize); }
    HRESULT GetCompressionLevel(int32_t, uint32_t* out) noexcept override { return Store(out, level); }
    HRESULT GetUpdateItemCount(uint32_t* out) noexcept override { return Store(out, items.size()); }
    HRESULT GetPasswordInfo(int32_t* defined, int32_t* headers, BSTR* text) noexcept override;
    HRESULT GetUpdateItemInfo(uint32_t index, int32_t* newData, int32_t* newProperties,
                              uint32_t* indexInArchive) noexcept override;
    HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) noexcept override;
    HRESULT SetTotal(uint64_t bytes) noexcept override { return progress.SetTotal(bytes); }
    HRESULT SetCompleted(const uint64_t* bytes) noexcept override { return progress.SetCompleted(bytes); }
    HRESULT SetOperationResult(HRESULT result) noexcept override;
    HRESULT SetRatioInfo(uint64_t, uint64_t) noexcept override { return S_OK; }
    HRESULT GetStream(uint32_t index, uint32_t* attributes, ISequentialInStream** stream) noexcept override;
    HRESULT GetOutStream(uint32_t index, IOutStream** stream) noexcept override;
    HRESULT GetOutputPath(WCHAR* buffer, uint32_t characters) noexcept override;

    HRESULT GetOptionFlag() noexcept override { return S_FALSE; }
    HRESULT GetVolumeLabel(WCHAR* buffer, uint32_t characters) noexcept override;
    HRESULT GetDriveLetter(WCHAR* out) noexcept override { return Store(out, driveLetter); }
    HRESULT GetDriveSpeed(uint16_t* out) noexcept override { return Store(out, driveSpeed); }
    HRESULT GetNewDiskParams(uint64_t* sizeBytes, uint32_t* fsType) noexcept override;

private:
    static HRESULT Store(auto* out, auto value)
    {
        SetOptional(out, value);
        return S_OK;
    }
};

} // namespace NTest
