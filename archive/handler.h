// The archive handler: one object for each archive that is browsed, mounted or created. It owns its own
// registry of the archive library and the opened archive; the work is done by the parts beside it.
#pragma once

#include "archive/framework/archive_link.h"
#include "archive/in_file_stream.h"
#include "archive/item_selection.h"
#include "archive/joined_file.h"
#include "archive/mount/item_table.h"
#include "archive/mount/read_window.h"
#include "archive/open_ui.h"
#include "archive/seekzip/extract.h"
#include "archive/sniff.h"

#include <atomic>
#include <mutex>

namespace NDV7Z {

/// An operation that needs an archive answers E_FAIL while none is open.
class CDV7Z final : public ComObject<NDVModule::IDVFormatOpen, NDVModule::IDVArchiveBase,
                                     NDVModule::IDVSetArchiveProperties, NDVModule::IDVArchiveExtractToStream,
                                     NDVModule::IDVModuleDynamicExtract, NDVModule::IDVArchiveCompressFile> {
public:
    /// Loads the archive library. Without one the handler is still made, and every open fails.
    CDV7Z();

    /// Chooses what `Compress` creates: "7z", "zip" or "qpa".
    HRESULT ArchiveKindFromTypeName(const WCHAR* typeName);
    /// The `Read` of an item's file cache. Any thread may call it.
    HRESULT ReadItemAt(uint32_t item, void* buffer, uint64_t offset, uint32_t size, uint32_t* read) noexcept;

    HRESULT Open(const WCHAR* path, NDVModule::IDVArchiveOpenCallback* callback) noexcept override;
    HRESULT OpenForMount(const WCHAR* path, IUnknown* callback) noexcept override;

    HRESULT GetArchiveInfo(NDVModule::ArchiveInfo* info) noexcept override;
    HRESULT GetNumberOfProperties(uint32_t* count) noexcept override;
    HRESULT GetPropertyInfo(uint32_t index, PROPID* id) noexcept override;
    HRESULT GetNumberOfItems(uint32_t* count) noexcept override;
    HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) noexcept override;
    HRESULT GetComment(void* buffer, uint32_t* bytes) noexcept override;

    HRESULT SetProperties(const WCHAR* const* names, const PROPVARIANT* values,
                          uint32_t count) noexcept override;

    HRESULT Extract(const uint32_t* indices, uint32_t count,
                    NDVModule::IDVExtractCallback* callback) noexcept override;
    HRESULT ExtractToFolder(const WCHAR* folder, const uint32_t* indices, uint32_t count) noexcept override;
    HRESULT Test(const uint32_t* indices, uint32_t count,
                 NDVModule::IDVExtractCallback* callback) noexcept override;

    HRESULT SetCallback(IUnknown* callback) noexcept override;
    HRESULT CreateFileCache(uint32_t itemIndex, NDVModule::IFileCacheBase** out) noexcept override;

    HRESULT Compress(NDVModule::IDVUpdateCallback* callback) noexcept override;

private:
    ~CDV7Z() override;

    // In open.cpp.
    void BeginOpen(StringView path, const SniffResult& sniffed, bool mountOpen);
    /// `archiveStart`: where sniffing found the archive.
    HRESULT OpenArchiveForBrowse(StringView path, uint64_t archiveStart,
                                 NDVModule::IDVArchiveOpenCallback* callback);
    HRESULT OpenQpaArchive(StringView path, NDVModule::IDVArchiveMountCallback* mountCallback,
                           NDVModule::IDVArchiveOpenCallback* openCallback);
    /// Opens the archive that begins at `start` of the file. Answers the format's own result, of which
    /// several that are positive mean failure.
    HRESULT OpenWithFormat(StringView path, uint32_t formatIndex, uint64_t start, IOpenCallbackUI& ui,
                           FileJoining joining = FileJoining::None);
    HRESULT PrepareSeekZipExtract();
    /// Unless it was built: without it, every item goes through the library.
    void BuildPendingSeekZipTable(const NFramework::CArc& arc);
    HRESULT OpenSeekZipReader();

    // In mount/mount.cpp.
    HRESULT MountAs(StringView path, const SniffResult& sniffed,
                    NDVModule::IDVArchiveMountCallback& callback);
    /// Where the library's own search would find an archive that can be mounted, in the order in which it
    /// would try them.
    HRESULT FindMountableArchives(StringView path, const SniffResult& sniffed,
                                  std::vector<SniffResult>& found) const;
    HRESULT CheckQpaChunkSizes();
    HRESULT OpenIndexFormat(StringView path, const SniffResult& sniffed,
                            NDVModule::IDVArchiveMountCallback& callback);
    HRESULT MakeIndex(NDVModule::IDVArchiveMountCallback& callback);
    HRESULT ReadItemRange(const NFramework::CArc& arc, uint32_t item, uint64_t offset,
                          MutableByteView buffer);

    // In compress.cpp.
    HRESULT UpdateArchive(StringView typeName, NDVModule::IDVUpdateCallback& host);
    HRESULT HoldForUpdate();
    HRESULT GetOutArchive(StringView typeName, ComPtr<NSevenZip::IOutArchive>& writer);

    /// Runs `operation(const CArc&)` on the opened archive.
    template <class Operation>
    HRESULT WithArchive(Operation&& operation) noexcept
    {
        const NFramework::CArc* arc = archiveLink_.Last();
        return arc ? Guarded([&] { return operation(*arc); }) : E_FAIL;
    }

    HRESULT ExtractOrTest(ItemSelection items, NDVModule::ExtractMode testMode,
                          NDVModule::IDVExtractCallback* callback) noexcept;

    /// Of the opened archive, or of the one to create.
    ArchiveKind archiveKind_ = ArchiveKind::Unknown;
    const ComPtr<NFramework::CCodecs> codecs_;
    NFramework::CArchiveLink archiveLink_;
    /// The file from which the archive was opened. Once it is updated, it is held from everyone else until
    /// the handler goes, so that the host can put the new archive in its place first.
    ComPtr<CInFileStream> archiveFile_;
    /// The source of passwords for ranged reads.
    ComPtr<IUnknown> dynamicCallback_;
    /// Of a mounted RAR or ZIP archive.
    std::optional<ItemTable> itemTable_;
    /// What `GetNumberOfItems` last answered.
    std::atomic<uint32_t> itemCount_ = 0;
    bool mountOpen_ = false;
    bool rarMultiVolume_ = false;
    bool selfExtractor_ = false;
    /// Of a RAR archive, whose comment the library does not give: UTF-16 text with its terminator.
    Bytes comment_;
    String archivePath_;
    /// Held by ranged reads and by the teardown.
    std::mutex lock_;
    ReadWindowState readWindow_;
    /// Present when every item of a ZIP archive can be read without the library.
    ComPtr<NSeekZip::ISeekZipInterface> seekZip_;
    /// With it, for an archive that is browsed. Built when it is first extracted or tested: a listing or an
    /// update needs no item's local header.
    std::optional<NSeekZip::SeekZipTable> seekZipTable_;
    bool seekZipTablePending_ = false;
};

} // namespace NDV7Z
