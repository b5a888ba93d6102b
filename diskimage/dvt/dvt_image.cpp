/*
 * Opens a DVT file as a mountable disk and passes the disk's reads and writes to the layout that
 * suits the file's version. DvtOpen checks the magic, opens the file for writing if it can, and
 * has LoadLayout parse sector 0 and set layout_ and volumeSizeBytes_. Only then can the boot
 * sector be read through that layout and the volume be offered as one partition. Without a
 * layout_, reads and writes fail with E_FAIL.
 */
#include "diskimage/dvt/dvt_image.h"

#include "diskimage/dvt/block_layout.h"
#include "frame/bytes.h"
#include "frame/file_format.h"
#include "platform/path.h"
#include "platform/text.h"

using namespace NDVModule;

namespace NDVT {
namespace {

/// Opens the file for reading only, so that one of another format is never locked against its readers.
HRESULT RequireMagic(StringView path)
{
    if (NPlatform::IsFolder(path))
        return ERR_NOT_THIS_FORMAT;
    NPlatform::File file;
    RETURN_IF_FAILED(file.Open(path));
    Le32 magic = 0;
    size_t done = 0;
    // The count in done can go unchecked: magic starts at 0 and the constant's top byte is 05, so
    // a file of fewer than four bytes cannot match.
    RETURN_IF_FAILED(file.ReadAt(0, MutableBytesOf(magic), done));
    return magic == kDvtMagic ? S_OK : ERR_NOT_THIS_FORMAT;
}

HRESULT DvtUnlock(DvtHeader& header, IDVImageOpenCallback& host)
{
    Bstr password;
    RETURN_IF_FAILED(host.GetPassword(password.Put()));
    return DecipherHeader(header, ViewOf(password.Get()));
}

/// By the jump and the maker's name with which a boot sector begins.
uint32_t FileSystemOf(std::string_view bootSector)
{
    // Jump and name are compared together, because the name alone does not decide: MSDOS5.0
    // follows both EB 58 (FAT32) and EB 3C (FAT16).
    constexpr std::pair<std::string_view, FileSystemClass> kBeginnings[] = {
        {"\xEB\x52\x90NTFS", kFsNtfs},
        {"\xEB\x58\x90MSDOS5.0", kFsFat32},
        {"\xEB\x58\x90MSWIN4.1", kFsFat32},
        {"\xEB\x3C\x90MSDOS5.0", kFsFat16},
    };
    for (const auto& [beginning, fsClass] : kBeginnings) {
        if (bootSector.starts_with(beginning))
            return fsClass;
    }
    return kFsOther;
}

} // namespace

HRESULT CDVTImage::DvtOpen(StringView path, IUnknown* hostCallback)
{
    if (path.empty())
        return ERR_NOT_THIS_FORMAT;
    if (!hostCallback)
        return E_INVALIDARG;
    ComPtr<IDVImageOpenCallback> host;
    RETURN_IF_FAILED(Query(hostCallback, host));

    RETURN_IF_FAILED(RequireMagic(path));
    RETURN_IF_FAILED(OpenWritableElseReadOnly(file_, path, NPlatform::Buffering::Unbuffered, readOnly_));
    RETURN_IF_FAILED(LoadLayout(*host));

    // The cast loses nothing, as LoadLayout got the size from a 32-bit sector count.
    PartEntry wholeDisk{.sectorCount = static_cast<uint32_t>(volumeSizeBytes_ / kDiskSectorSize)};
    RETURN_IF_FAILED(DetectBareVolume(wholeDisk.fsClass));
    RETURN_IF_FAILED(ChoosePartition({&wholeDisk, 1}, host.Get(), /*includeUnknown=*/true));
    // readOnly_ is final only after LoadLayout, which sets it for an unsound table even if the
    // file was opened for writing.
    if (readOnly_)
        file_.ShareWithReaders();
    opened_ = true;
    return S_OK;
}

HRESULT CDVTImage::LoadLayout(IDVImageOpenCallback& host)
{
    Wiped<DvtHeader> header;
    const MutableByteView sector = MutableBytesOf<DvtHeader>(header);
    RETURN_IF_FAILED(ReadPaddedAt(file_, 0, sector));
    // Checked again, since RequireMagic read through a handle of its own and the path has been
    // opened anew since.
    if (header.magic != kDvtMagic)
        return ERR_NOT_THIS_FORMAT;
    uint64_t fileSize = 0;
    RETURN_IF_FAILED(file_.GetSize(fileSize));
    if (fileSize % kDiskSectorSize != 0)
        return ERR_DVT_HEADER_INVALID;

    // Magic and version lie at the same offsets in both header structs, so the version can be read
    // before the kind of header is known.
    switch (header.version) {
    case kVersionRuns: return LoadRuns(*RecordAt<DvtRunHeader>(sector), fileSize);
    case kVersionByteSum:
        return header.geometry.byteSum == HeaderByteSum(header) ? LoadBlocks(header, fileSize)
                                                                : ERR_DVT_HEADER_INVALID;
    // The CRC covers the bytes as stored, so it is compared before DvtUnlock changes them; a
    // damaged header is refused without asking for a password.
    case kVersionCrc:
        if (header.crc != HeaderCrc(header))
            return ERR_DVT_HEADER_INVALID;
        if (header.IsEncrypted())
            RETURN_IF_FAILED(DvtUnlock(header, host));
        return LoadBlocks(header, fileSize);
    default: return ERR_DVT_VER_NOT_SUPPORT;
    }
}

HRESULT CDVTImage::LoadRuns(const DvtRunHeader& header, uint64_t fileSize)
{
    CDiskImageIOBase& io = *this;
    auto runs = std::make_unique<DvtRunLayout>(file_, io);
    RETURN_IF_FAILED(runs->DvtLoadRunList(header.headerSectors, fileSize));
    // This can only add the restriction: an unsound table is still served for reading.
    readOnly_ |= !runs->CheckRunList();
    volumeSizeBytes_ = SectorsToBytes(header.diskSectors);
    layout_ = std::move(runs);
    return S_OK;
}

HRESULT CDVTImage::LoadBlocks(DvtHeader& header, uint64_t fileSize)
{
    CDiskImageIOBase& io = *this;
    auto blocks = std::make_unique<DvtBlockLayout>(file_, io, header);
    RETURN_IF_FAILED(blocks->DvtLoadBlockTable(fileSize));
    readOnly_ |= !blocks->DvtCheckBlockTable(fileSize);
    volumeSizeBytes_ = SectorsToBytes(header.geometry.diskSectors);
    layout_ = std::move(blocks);
    return S_OK;
}

// Reads sector 0 of the disk, not of the file, so layout_ has to be set by now.
HRESULT CDVTImage::DetectBareVolume(uint32_t& fsClass)
{
    std::array<uint8_t, kDiskSectorSize> bootSector;
    RETURN_IF_FAILED(ReadDiskSectors(0, 1, bootSector.data()));
    fsClass = FileSystemOf(TextOf(bootSector));
    return S_OK;
}

void CDVTImage::CloseFile()
{
    const std::scoped_lock lock(lock_);
    // The layout holds a reference to file_, so it goes first.
    layout_.reset();
    file_ = {};
}

HRESULT CDVTImage::ReadDiskSectors(uint32_t sector, uint32_t count, void* buffer) noexcept
{
    if (!layout_)
        return E_FAIL;
    // The run layout allocates and may throw, which must not leave a noexcept method, hence
    // Guarded.
    return Guarded([&] { return layout_->Read(sector, MutableBytesAt(buffer, SectorsToBytes(count))); });
}

HRESULT CDVTImage::WriteDiskSectors(uint32_t sector, uint32_t count, const void* buffer) noexcept
{
    if (!layout_ || readOnly_)
        return E_FAIL;
    return Guarded([&] { return layout_->Write(sector, BytesAt(buffer, SectorsToBytes(count))); });
}

HRESULT COneFormat::GetCaps(const WCHAR* path, uint32_t deep, uint32_t* caps) noexcept
{
    if (!caps)
        return E_INVALIDARG;
    *caps = 0;
    // A deep check opens the file and reads its magic; otherwise the extension alone decides. On
    // failure caps stays 0.
    if (deep)
        RETURN_IF_FAILED(Guarded([&] { return RequireMagic(ViewOf(path)); }));
    else if (!IsFileNamedLike(ViewOf(path), {u".dvt"}))
        return ERR_NOT_THIS_FORMAT;
    *caps = kCapsMount;
    return S_OK;
}

HRESULT COneFormat::CreateArchive(const WCHAR* typeName, IDVArchiveCompressFile** out) noexcept
{
    if (!out)
        return E_INVALIDARG;
    if (!NPlatform::EqualsNoCase(ViewOf(typeName), u"DVT"))
        return E_FAIL;
    // The new object has no file and no layout yet, so there is nothing to set up here.
    return HandOutNew<CDVTImage>(out, [](CDVTImage&) { return S_OK; });
}

HRESULT COneFormat::OpenForMount(const WCHAR* path, IUnknown** out, IUnknown* hostCallback) noexcept
{
    return HandOutOpenedFile<CDVTImage>(
        path, out, [&](CDVTImage& image) { return image.DvtOpen(ViewOf(path), hostCallback); });
}

} // namespace NDVT
