// How the handler opens an archive: a QPA archive with its own format, any other by the search through all.

#include "archive/handler.h"

#include "archive/open_callback.h"
#include "archive/rar_comment.h"
#include "platform/path.h"

using namespace NDVModule;

namespace NDV7Z {
namespace {

/// Runs `open(stream, callback)` with the archive file and a callback that reaches `ui` until it returns.
/// When the link lacks a volume, whether it opens with fewer items or not at all, the host learns which. The
/// file is kept in `stream` only while an archive is open.
template <class UI, class Open>
HRESULT OpenFile(StringView path, const NFramework::CArchiveLink& link, UI& ui, Open&& open,
                 ComPtr<CInFileStream>& stream, FileJoining joining = FileJoining::None)
{
    const auto callback = MakeObject<COpenCallbackImp>(ui);
    HRESULT status = callback->OpenArchiveFile(path, stream, joining);
    if (Succeeded(status))
        status = Guarded([&] { return open(*stream, *callback); });
    const HRESULT lacking = StatusOf(SystemError::FileNotFound);
    // An archive that opens with fewer items tells of the lack in the link's damage, not in the
    // status.
    const HRESULT outcome = Succeeded(status) && link.Last() ? link.Last()->damage : status;
    if (outcome == lacking && callback->MissingVolume())
        ReportMissingVolume(ui.Host(), *callback->MissingVolume());
    // The UI objects made below are locals of the opening methods, so a callback that outlives
    // this call must not reach them.
    callback->ForgetUI();
    if (!link.Last())
        stream.Reset();
    return status;
}

// Goes by the last character of the extension: z01 and 001 count, zip does not.
bool IsNamedLikeZipVolume(StringView path)
{
    const StringView extension = NPlatform::Extension(path);
    return !extension.empty() && extension.back() >= u'1' && extension.back() <= u'8';
}

// Results with a case of their own win. For the rest, an error noted during the open takes
// precedence, even over S_OK.
HRESULT StatusOfQpaOpen(HRESULT result, HRESULT openError)
{
    switch (static_cast<int32_t>(result)) {
    case S_FALSE: return ERR_NOT_THIS_FORMAT;
    case NSevenZip::kQpaVersionNotSupported: return ERR_QPA_VERSION_NOT_SUPPORT;
    case NSevenZip::kQpaHeaderInvalid: return ERR_QPA_HEADER_INVALID;
    case NSevenZip::kQpaCommentInvalid: return WARNING_QPA_COMMENT_INVALID;
    case NSevenZip::kQpaCrcOrPassword: return ERR_QPA_FILEINFO_INVLAID;
    default: return openError != S_OK ? openError : result;
    }
}

} // namespace

HRESULT CDV7Z::Open(const WCHAR* path, IDVArchiveOpenCallback* callback) noexcept
{
    if (ViewOf(path).empty())
        return E_INVALIDARG;
    return Guarded([&] {
        SniffResult sniffed;
        RETURN_IF_FAILED(SniffArchiveKind(path, /*deep=*/true, sniffed));
        // Sets archiveKind_, by which the next statement chooses the way to open.
        BeginOpen(path, sniffed, /*mountOpen=*/false);
        return archiveKind_ == ArchiveKind::Qpa ? OpenQpaArchive(path, nullptr, callback)
                                                : OpenArchiveForBrowse(path, sniffed.offset, callback);
    });
}

// Drops what the last open left, so that no reader, table or comment of an earlier archive is
// taken for the new one's. Both ways to open rely on it: archivePath_ names the file for the
// SeekZip reader, and mountOpen_ decides on the QPA chunk check.
void CDV7Z::BeginOpen(StringView path, const SniffResult& sniffed, bool mountOpen)
{
    archiveKind_ = sniffed.kind;
    selfExtractor_ = sniffed.selfExtractor;
    rarMultiVolume_ |= sniffed.rarMultiVolume;
    mountOpen_ = mountOpen;
    comment_.clear();
    archiveFile_.Reset();
    seekZip_.Reset();
    seekZipTable_.reset();
    seekZipTablePending_ = false;
    archivePath_ = path;
}

HRESULT CDV7Z::OpenArchiveForBrowse(StringView path, uint64_t archiveStart, IDVArchiveOpenCallback* callback)
{
    C7ZOriOpenCallback ui(callback);
    const auto open = [&](IInStream& stream, COpenCallbackImp& openCallback) {
        return archiveLink_.Open(stream, NPlatform::FileName(path), openCallback, archiveStart);
    };
    const HRESULT status = OpenFile(path, archiveLink_, ui, open, archiveFile_);
    // S_FALSE is a success code, so it is turned into an error first; otherwise Last() would be
    // used below with no archive open.
    RETURN_IF_FAILED(status == S_FALSE ? ERR_NOT_THIS_FORMAT : status);
    RETURN_IF_FAILED(ui.Open_Finished());
    const NFramework::ArchiveFormat& format = *archiveLink_.Last()->format;
    if (format.IsNamed(u"Rar") || format.IsNamed(u"Rar5"))
        ReadRarComment(format, path, callback, comment_);
    return format.IsNamed(u"Zip") ? PrepareSeekZipExtract() : S_OK;
}

// Where the SeekZip reader does not apply, that is for a name like a volume's, an archive that is
// no plain file or one with damage, this returns S_OK without a reader. A reader that does apply
// but cannot be opened fails the whole open.
HRESULT CDV7Z::PrepareSeekZipExtract()
{
    if (IsNamedLikeZipVolume(archivePath_) || !archiveLink_.IsPlainFile() ||
        Failed(archiveLink_.Last()->damage))
        return S_OK;
    // The reader opens the file now, while it is the one that the library has open.
    RETURN_IF_FAILED(OpenSeekZipReader());
    // The table is built from a CArc, so it waits for BuildPendingSeekZipTable.
    seekZipTablePending_ = true;
    return S_OK;
}

// Works once per open: the flag is cleared before the build, so a failed build is not tried again.
// Without a table the reader goes too.
void CDV7Z::BuildPendingSeekZipTable(const NFramework::CArc& arc)
{
    if (!std::exchange(seekZipTablePending_, false))
        return;
    seekZipTable_ = NSeekZip::BuildSeekZipTable(arc);
    if (!seekZipTable_)
        seekZip_.Reset();
}

HRESULT CDV7Z::OpenSeekZipReader()
{
    ComPtr<NSeekZip::ISeekZipInterface> reader;
    if (Failed(CreateSeekZip(reader.Put())) || !reader)
        return E_FAIL;
    const std::optional<uint32_t> disks = archiveLink_.DiskCount();
    if (Failed(disks ? reader->OpenDisks(archivePath_.c_str(), *disks) : reader->Open(archivePath_.c_str())))
        return E_FAIL;
    // Set last, so that a reader that failed to open is not kept.
    seekZip_ = std::move(reader);
    return S_OK;
}

HRESULT CDV7Z::OpenQpaArchive(StringView path, IDVArchiveMountCallback* mountCallback,
                              IDVArchiveOpenCallback* openCallback)
{
    RETURN_IF_FAILED(codecs_->LoadStatus());
    const auto format = codecs_->FindFormat(u"Qpa");
    if (!format)
        return ERR_NOT_THIS_FORMAT;

    uint32_t openValue = 1;
    C7ZOpenCallback ui;
    ui.mountCallback = mountCallback;
    ui.openCallback = openCallback;
    ui.handler = AsUnknown();
    ui.openValueTarget = &openValue;
    ui.mountOpen = mountOpen_;
    // The format finds its archive behind a stub by itself.
    const HRESULT result = OpenWithFormat(path, *format, /*start=*/0, ui);
    RETURN_IF_FAILED(StatusOfQpaOpen(result, ui.openError));
    return mountOpen_ ? CheckQpaChunkSizes() : S_OK;
}

HRESULT CDV7Z::OpenWithFormat(StringView path, uint32_t formatIndex, uint64_t start, IOpenCallbackUI& ui,
                              FileJoining joining)
{
    const auto open = [&](IInStream& stream, COpenCallbackImp& openCallback) {
        // The extended UI that this method takes is what lets the call through; a callback with a
        // basic UI answers E_FAIL.
        RETURN_IF_FAILED(openCallback.SetOpenValue(0));
        return archiveLink_.OpenAs(formatIndex, start, stream, NPlatform::FileName(path), openCallback);
    };
    return OpenFile(path, archiveLink_, ui, open, archiveFile_, joining);
}

} // namespace NDV7Z
