// How the handler writes an archive: a new one, or the updated form of the one that it has open. Either goes
// to streams of the host, which also says what is in it.

#include "archive/handler.h"

#include "archive/compression_properties.h"
#include "archive/multi_out_stream.h"
#include "archive/update_callback.h"
#include "frame/stream_io.h"
#include "platform/text.h"

#include <chrono>
#include <thread>

using namespace NDVModule;

namespace NDV7Z {
namespace {

struct WritableType {
    StringView name;
    ArchiveKind kind;
};

constexpr std::array<WritableType, 3> kWritableTypes{
    {{u"7z", ArchiveKind::SevenZip}, {u"zip", ArchiveKind::Zip}, {u"qpa", ArchiveKind::Qpa}}};

/// The stock library ends an update thus when an item that it keeps fails its CRC as it is copied.
constexpr HRESULT kKeptItemCrcError{0x20000002};

/// What the writer's result means to the host. Its own codes look like successes, but none of them is one:
/// the new archive is unfinished, and a host that took it for whole would replace the old one with it.
HRESULT StatusOfUpdate(HRESULT result)
{
    if (result == NSevenZip::kQpaMultiVolumeUpdate)
        return ERR_QPA_MODIYF_MUTLI_VOL_NOT_SUPPORT;
    if (result == kKeptItemCrcError)
        return ERR_ITEM_CRC;
    return result == S_OK || Failed(result) ? result : E_FAIL;
}

/// The handler reads the archive from where it begins, and writes it from where the output stands, so what
/// lay before it goes first, as it was: a self-extractor stays one.
HRESULT CopyPrefix(const NFramework::CArc& opened, ISequentialOutStream& output)
{
    constexpr size_t kChunk = 256 * KiB;
    Bytes chunk(static_cast<size_t>(std::min<uint64_t>(opened.tailOffset, kChunk)));
    for (uint64_t done = 0; done < opened.tailOffset;) {
        const MutableByteView part = MutableByteView(chunk).first(
            static_cast<size_t>(std::min<uint64_t>(chunk.size(), opened.tailOffset - done)));
        RETURN_IF_FAILED(ReadExactAt(*opened.prefixSource, done, part));
        RETURN_IF_FAILED(WriteAll(output, part));
        done += part.size();
    }
    return S_OK;
}

HRESULT OpenOutput(IDVUpdateCallback& host, ComPtr<IOutStream>& output)
{
    uint64_t volumeSize = kNoVolumes;
    RETURN_IF_FAILED(host.GetVolumeSize(0, &volumeSize));
    if (volumeSize == 0)
        return E_INVALIDARG;
    if (volumeSize != kNoVolumes) {
        output = MakeObject<CMultiOutStream>(volumeSize, host);
        return S_OK;
    }
    RETURN_IF_FAILED(GetHostOutStream(host, 0, output));
    return SeekTo(*output, 0);
}

} // namespace

HRESULT CDV7Z::ArchiveKindFromTypeName(const WCHAR* typeName)
{
    if (!typeName)
        return E_INVALIDARG;
    for (const WritableType& type : kWritableTypes) {
        if (NPlatform::EqualsNoCase(type.name, typeName)) {
            archiveKind_ = type.kind;
            return S_OK;
        }
    }
    return E_NOTIMPL;
}

HRESULT CDV7Z::Compress(IDVUpdateCallback* callback) noexcept
{
    if (!callback)
        return E_INVALIDARG;
    auto type = std::ranges::find(kWritableTypes, archiveKind_, &WritableType::kind);
    // An archive that was found behind other bytes is known by the format that opened it.
    if (const NFramework::CArc* opened = archiveLink_.Last(); type == kWritableTypes.end() && opened) {
        type = std::ranges::find_if(kWritableTypes, [&](const WritableType& writable) {
            return NPlatform::EqualsNoCase(writable.name, opened->format->name);
        });
    }
    if (type == kWritableTypes.end())
        return E_FAIL;
    archiveKind_ = type->kind;
    const HRESULT status = Guarded([&] { return UpdateArchive(type->name, *callback); });
    // The old archive stays what it was, for anyone to read.
    if (status != S_OK && archiveFile_)
        archiveFile_->ShareWithReaders();
    return status;
}

HRESULT CDV7Z::GetOutArchive(StringView typeName, ComPtr<NSevenZip::IOutArchive>& writer)
{
    if (const NFramework::CArc* opened = archiveLink_.Last()) {
        // The new archive would look sound, with the lost items gone for good.
        RETURN_IF_FAILED(opened->damage);
        // It holds the old file open, which the host may want to replace.
        seekZip_.Reset();
        return Query(opened->archive.Get(), writer);
    }
    RETURN_IF_FAILED(codecs_->LoadStatus());
    const auto format = codecs_->FindWritableFormat(typeName);
    return format ? codecs_->CreateArchive(*format, writer) : E_FAIL;
}

HRESULT CDV7Z::HoldForUpdate()
{
    // Another reader may be about to let go, such as another update that found the archive taken.
    constexpr auto kPause = std::chrono::milliseconds(20);
    constexpr int kMostPauses = 50;
    if (!archiveFile_)
        return E_FAIL;
    for (int pauses = 0;; ++pauses) {
        const HRESULT status = archiveFile_->HoldExclusively();
        if (status != StatusOf(SystemError::SharingViolation) || pauses == kMostPauses)
            return status;
        std::this_thread::sleep_for(kPause);
    }
}

HRESULT CDV7Z::UpdateArchive(StringView typeName, IDVUpdateCallback& host)
{
    const NFramework::CArc* opened = archiveLink_.Last();
    ComPtr<NSevenZip::IOutArchive> writer;
    RETURN_IF_FAILED(GetOutArchive(typeName, writer));
    // Two updates at once would each leave out what the other adds; and what was read must still be the
    // archive, or the items that another added meanwhile would be lost.
    if (opened)
        RETURN_IF_FAILED(HoldForUpdate());
    const auto callback = MakeObject<C7ZArchiveUpdate>(host, archiveKind_, opened ? opened->itemCount : 0);

    uint32_t itemCount = 0;
    RETURN_IF_FAILED(host.GetUpdateItemCount(&itemCount));
    // An archive that is updated keeps its own settings.
    if (!opened) {
        const auto settings = TryQuery<NSevenZip::ISetProperties>(writer.Get());
        RETURN_IF_FAILED(settings ? SetCompressionProperties(archiveKind_, *settings, host) : E_FAIL);
    }
    ComPtr<IOutStream> output;
    RETURN_IF_FAILED(OpenOutput(host, output));
    if (opened && opened->tailOffset != 0)
        RETURN_IF_FAILED(opened->prefixSource ? CopyPrefix(*opened, *output) : E_FAIL);

    const HRESULT result = writer->UpdateItems(output.Get(), itemCount, callback.Get());
    archiveLink_.Close();
    return StatusOfUpdate(result);
}

} // namespace NDV7Z
