// How the handler mounts an archive, and reads its items at any offset. RAR, ZIP and WIM archives are opened
// through the library's index formats; a QPA archive is made of chunks and needs no index.

#include "archive/extract.h"
#include "archive/handler.h"

#include "archive/framework/format_search.h"
#include "archive/in_file_stream.h"
#include "archive/mount/make_index.h"
#include "archive/mount/ranged_read.h"
#include "frame/stream_io.h"
#include "platform/path.h"

using namespace NDVModule;
using NFramework::CArc;

namespace NDV7Z {
namespace {

/// Every read that misses the buffer unpacks a whole chunk.
constexpr uint64_t kLargestQpaChunk = 2 * MiB;
constexpr uint64_t kLargestCachedItem = 4 * MiB;

bool IsMountable(ArchiveKind kind)
{
    return kind == ArchiveKind::Rar || kind == ArchiveKind::Zip || kind == ArchiveKind::Wim ||
           kind == ArchiveKind::Qpa;
}

StringView IndexFormatName(ArchiveKind kind)
{
    return kind == ArchiveKind::Rar ? u"IndexRar" : kind == ArchiveKind::Zip ? u"IndexZip" : u"IndexWim";
}

/// Of the library's formats, those that lead to one that mounts.
ArchiveKind MountableKindOf(const NFramework::ArchiveFormat& format)
{
    if (format.IsNamed(u"Rar") || format.IsNamed(u"Rar5"))
        return ArchiveKind::Rar;
    if (format.IsNamed(u"zip"))
        return ArchiveKind::Zip;
    if (format.IsNamed(u"wim"))
        return ArchiveKind::Wim;
    return format.IsNamed(u"Qpa") ? ArchiveKind::Qpa : ArchiveKind::Unknown;
}

HRESULT QueryMountCallback(IUnknown* callback, ComPtr<IDVArchiveMountCallback>& mountCallback)
{
    if (!callback)
        return E_INVALIDARG;
    const HRESULT status = callback->QueryInterface(IDVArchiveMountCallback::iid, mountCallback.PutVoid());
    return status == S_OK && !mountCallback ? E_INVALIDARG : status;
}

HRESULT StatusOfIndexOpen(HRESULT result, HRESULT openError)
{
    switch (static_cast<int32_t>(result)) {
    case S_FALSE: return ERR_NOT_THIS_FORMAT;
    case NSevenZip::kIndexVersionNotMountable: return ERR_RAR_VER_NOT_SUPPROT;
    case NSevenZip::kIndexMethodNotMountable: return ERR_ZIP_NOT_SUPPORT_METHOD;
    case E_FAIL: return ERR_DVMODULE_OPEN_FAILD;
    default: return openError != S_OK ? openError : result;
    }
}

} // namespace

HRESULT CDV7Z::OpenForMount(const WCHAR* path, IUnknown* callback) noexcept
{
    if (ViewOf(path).empty())
        return ERR_NOT_THIS_FORMAT;
    ComPtr<IDVArchiveMountCallback> mountCallback;
    if (const HRESULT status = QueryMountCallback(callback, mountCallback); status != S_OK)
        return status;
    return Guarded([&] {
        SniffResult sniffed;
        RETURN_IF_FAILED(SniffArchiveKind(path, /*deep=*/true, sniffed));
        if (sniffed.kind != ArchiveKind::Unknown) {
            const HRESULT status = MountAs(path, sniffed, *mountCallback);
            if (status != ERR_NOT_THIS_FORMAT || !IsMountable(sniffed.kind))
                return status;
        }
        // Sniffing looks at fewer places than the library does, and may take a stub's bytes for a signature:
        // whatever a browse would open is tried too, where it would be tried.
        std::vector<SniffResult> found;
        RETURN_IF_FAILED(FindMountableArchives(path, sniffed, found));
        for (const SniffResult& each : found) {
            // Each is judged by its own head, not by what was taken for an archive before it.
            rarMultiVolume_ = false;
            if (const HRESULT status = MountAs(path, each, *mountCallback); status != ERR_NOT_THIS_FORMAT)
                return status;
        }
        return ERR_NOT_THIS_FORMAT;
    });
}

HRESULT CDV7Z::MountAs(StringView path, const SniffResult& sniffed, IDVArchiveMountCallback& callback)
{
    if (!IsMountable(sniffed.kind))
        return ERR_NOT_THIS_FORMAT;
    BeginOpen(path, sniffed, /*mountOpen=*/true);
    itemTable_.reset();
    readWindow_ = {};
    readWindow_.buffer.ExtractBufferInit(archiveKind_);
    if (archiveKind_ == ArchiveKind::Qpa)
        return OpenQpaArchive(path, &callback, nullptr);
    RETURN_IF_FAILED(OpenIndexFormat(path, sniffed, callback));
    return MakeIndex(callback);
}

HRESULT CDV7Z::FindMountableArchives(StringView path, const SniffResult& sniffed,
                                     std::vector<SniffResult>& found) const
{
    RETURN_IF_FAILED(codecs_->LoadStatus());
    const auto stream = MakeObject<CInFileStream>(Extensions::Hidden);
    RETURN_IF_FAILED(stream->Open(path));
    const StringView name = NPlatform::FileName(path);
    std::vector<NFramework::Candidate> candidates, behindStub;
    RETURN_IF_FAILED(NFramework::FindCandidates(*codecs_, *stream, name, candidates));
    RETURN_IF_FAILED(NFramework::FindCandidatesBehindStub(*codecs_, *stream, name, 0, behindStub));
    candidates.insert(candidates.end(), behindStub.begin(), behindStub.end());

    found.clear();
    for (const NFramework::Candidate& candidate : candidates) {
        SniffResult each = sniffed;
        each.kind = MountableKindOf(codecs_->Formats()[candidate.formatIndex]);
        each.offset = candidate.offset;
        each.rarMultiVolume = false;
        if (each.kind == ArchiveKind::Rar) {
            // A RAR file is opened where its marker lies, as a browse opens it, so that the library's
            // handlers see its headers from their start rather than the stock ones find it by themselves.
            // Its head also tells whether it is a volume.
            std::array<uint8_t, 32> head{};
            std::ignore = PeekAt(*stream, candidate.offset, head);
            if (DetectArchiveAt(head, each.rarMultiVolume) != ArchiveKind::Rar)
                continue;
        }
        const auto same = [&](const SniffResult& other) {
            return other.kind == each.kind && other.offset == each.offset;
        };
        if (IsMountable(each.kind) && !same(sniffed) && std::ranges::none_of(found, same))
            found.push_back(each);
    }
    return S_OK;
}

HRESULT CDV7Z::CheckQpaChunkSizes()
{
    uint32_t count = 0;
    RETURN_IF_FAILED(GetNumberOfItems(&count));
    for (uint32_t item = 0; item < count; ++item) {
        const auto chunkSize = archiveLink_.Last()->ItemProperty(item, kpidChunkSize).UInt64();
        if (!chunkSize)
            return E_FAIL;
        if (*chunkSize > kLargestQpaChunk)
            return ERR_QPA_CHUNK_TOO_BIG;
    }
    return S_OK;
}

HRESULT CDV7Z::OpenIndexFormat(StringView path, const SniffResult& sniffed, IDVArchiveMountCallback& callback)
{
    RETURN_IF_FAILED(codecs_->LoadStatus());
    const auto format = codecs_->FindFormat(IndexFormatName(sniffed.kind));
    if (!format)
        return E_FAIL;

    C7ZOpenCallback ui;
    ui.mountCallback = &callback;
    ui.handler = AsUnknown();
    ui.selfExtractor = sniffed.selfExtractor;
    ui.archiveSizeLow = sniffed.sizeLow;
    // Cut into NAME.001, NAME.002 and so on, an archive is read as the files joined, which is also how
    // SeekZip reads it. RAR volumes are archives of their own, and the library reads them one after another.
    const FileJoining joining = sniffed.rarMultiVolume ? FileJoining::None : FileJoining::SplitSet;
    const HRESULT result = OpenWithFormat(path, *format, sniffed.offset, ui, joining);
    return StatusOfIndexOpen(result, ui.openError);
}

HRESULT CDV7Z::MakeIndex(IDVArchiveMountCallback& callback)
{
    if (archiveKind_ != ArchiveKind::Rar && archiveKind_ != ArchiveKind::Zip)
        return S_OK;
    uint32_t count = 0;
    RETURN_IF_FAILED(GetNumberOfItems(&count));
    itemTable_ = BuildItemTable(archiveLink_, archiveKind_);
    if (count == 0)
        return S_OK;
    if (itemTable_->seekZipUsable)
        return OpenSeekZipReader();

    const IndexMaker maker(*archiveLink_.Last()->archive, *itemTable_, {&callback, AsUnknown()});
    if (count > 1 && std::ranges::any_of(itemTable_->records, &MountItemRecord::solid))
        return rarMultiVolume_ ? ERR_RAR_NOT_SUPPORT_SOLID_VOLUME : maker.MakeSolidRarIndex();
    return maker.MakeItemIndexes();
}

HRESULT CDV7Z::ReadItemAt(uint32_t item, void* buffer, uint64_t offset, uint32_t size,
                          uint32_t* read) noexcept
{
    if (!mountOpen_)
        return E_FAIL;
    SetOptional(read, 0);
    if (size == 0)
        return S_OK;
    // Even an item's size is the library's to tell, and another thread may be extracting.
    const std::scoped_lock lock(lock_);
    if (!buffer || item >= itemCount_)
        return E_INVALIDARG;
    return WithArchive([&](const CArc& arc) {
        if (const auto target = BareLinkTarget(arc, item)) {
            const ByteView data = BytesOf(*target).subspan(std::min<uint64_t>(offset, target->size()));
            const size_t count = std::min<size_t>(size, data.size());
            std::copy_n(data.begin(), count, static_cast<uint8_t*>(buffer));
            SetOptional(read, static_cast<uint32_t>(count));
            return S_OK;
        }
        PropVariant sizeValue;
        RETURN_IF_FAILED(arc.GetItemProperty(item, kpidSize, sizeValue));
        const auto itemSize = sizeValue.UInt64();
        if (!itemSize)
            return E_FAIL;
        // An empty item is decoded all the same, so that one that fails, such as a link that leads nowhere,
        // does not pass for an empty file.
        if (*itemSize == 0) {
            const MountHostLink host{static_cast<IDVArchiveMountCallback*>(dynamicCallback_.Get()),
                                     AsUnknown()};
            return LibraryItemReader(*arc.archive, archiveKind_, item, readWindow_, host)
                .ReadItemCached(0, 0, {});
        }
        if (offset >= *itemSize)
            return S_OK;
        const MutableByteView wanted = MutableBytesAt(buffer, std::min<uint64_t>(size, *itemSize - offset));
        RETURN_IF_FAILED(ReadItemRange(arc, item, offset, wanted));
        SetOptional(read, wanted.size());
        return S_OK;
    });
}

HRESULT CDV7Z::ReadItemRange(const CArc& arc, uint32_t item, uint64_t offset, MutableByteView buffer)
{
    MountItemRecord* record = itemTable_ ? &itemTable_->records[item] : nullptr;
    // An item whose local header cannot be found is left to the library, as it was before it was read.
    if (record && itemTable_->ReadsInPlace(arc, item))
        return seekZip_ ? ReadItemSeekZip(*seekZip_, *record, offset, buffer) : E_FAIL;

    const MountHostLink host{static_cast<IDVArchiveMountCallback*>(dynamicCallback_.Get()), AsUnknown()};
    LibraryItemReader reader(*arc.archive, archiveKind_, item, readWindow_, host);
    if (record && !record->stored && record->size <= kLargestCachedItem)
        return reader.ReadItemCached(record->size, offset, buffer);
    if (!record || !record->stored)
        return reader.ReadItemWindow(/*compressed=*/true, offset, buffer);
    // The library hands out a window of a stored item without reading the rest, so it cannot check it.
    RETURN_IF_FAILED(record->damage);
    RETURN_IF_FAILED(reader.ReadItemWindow(/*compressed=*/false, offset, buffer));
    record->CheckStoredRead(offset, buffer);
    return record->damage;
}

} // namespace NDV7Z
