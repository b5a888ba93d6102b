// Every RAR 4 block states its size, and its data's when its flags say so, so one of a kind that the stock
// handler does not know can be passed over, as other readers do, whether or not it is flagged to be skipped
// when unknown and whatever its checksum; and a main or file header whose size counts more than its fields
// ends where its size says. The stock handler knows the kinds from the main header to the end of the
// archive, the old comments, signatures, sub-blocks and recovery records among them, and refuses any other,
// and refuses such headers too, so it is shown each volume without such blocks, and with those headers cut
// to their fields.
#include "archivelib/rar4_handler.h"

#include "archivelib/open_callback_relay.h"
#include "archivelib/rar/rar_format.h"
#include "archivelib/spliced_stream.h"
#include "archivelib/wrapped_handler.h"
#include "frame/bytes.h"
#include "frame/endian.h"
#include "frame/stream_io.h"

namespace NArchiveLib {
namespace {

using NRar::BlockRecord;
using NRar::BlockType;

/// No self-extractor's stub is longer.
constexpr uint64_t kLongestStub = 4 * MiB;

/// The main header may end in the version of its encryption.
constexpr uint16_t kMainHasEncryptionVersion = 0x0200;
/// A file header may end in more precise times.
constexpr uint16_t kFileHasExtendedTimes = 0x1000;

bool IsKnownBlock(BlockType type)
{
    return type >= BlockType::Main && type <= BlockType::End;
}

/// The bytes that follow the block's header; none when the block does not hold together.
std::optional<uint64_t> DataSizeOf(const BlockRecord& block, ByteView header)
{
    if (block.type == BlockType::File || block.type == BlockType::SubBlock) {
        const auto record = RecordAt<NRar::FileRecord>(header);
        if (!record)
            return std::nullopt;
        uint64_t size = record->packedSize;
        if (block.flags & NRar::kFileHasHighSizes) {
            const auto high = RecordAt<NRar::HighSizesRecord>(header, sizeof(NRar::FileRecord));
            if (!high)
                return std::nullopt;
            size |= uint64_t{high->packedSize} << 32;
        }
        return size;
    }
    if (!(block.flags & NRar::kBlockHasData))
        return 0;
    const auto size = RecordAt<Le32>(header, sizeof(BlockRecord));
    return size ? std::optional<uint64_t>(*size) : std::nullopt;
}

bool ChecksumHolds(ByteView header)
{
    return RecordAt<BlockRecord>(header)->checksum == NRar::ShortChecksum(header.subspan(sizeof(Le16)));
}

/// The size of the times behind a file's name: a mask of four bits for each time, the first of which
/// is the file's own DOS time, and of each other that is there its DOS time and as many more bytes as the
/// low bits say.
std::optional<size_t> ExtendedTimesSize(ByteView times)
{
    const auto mask = RecordAt<Le16>(times);
    if (!mask)
        return std::nullopt;
    size_t size = sizeof(Le16);
    for (unsigned each = 0; each < 4; ++each) {
        const unsigned bits = (*mask >> ((3 - each) * 4)) & 0xFu;
        if (bits & 0x8u)
            size += (each == 0 ? 0 : sizeof(Le32)) + (bits & 0x3u);
    }
    return size;
}

/// The bytes that the fields of the header take; all of them when the stock handler is to judge it: a
/// header of another kind, one that ends in an old comment, which its checksum leaves out, or one whose
/// fields do not hold together. A sub-block's own data lies behind its name.
size_t FieldsSize(const BlockRecord& block, ByteView header)
{
    if (block.type == BlockType::Main && !(block.flags & NRar::kMainHasOldComment))
        return std::min(header.size(),
                        sizeof(NRar::MainRecord) + (block.flags & kMainHasEncryptionVersion ? 1 : 0));
    const auto record = RecordAt<NRar::FileRecord>(header);
    if (block.type != BlockType::File || (block.flags & NRar::kFileHasOldComment) || !record)
        return header.size();
    size_t size = sizeof(NRar::FileRecord) + record->nameSize;
    if (block.flags & NRar::kFileHasHighSizes)
        size += sizeof(NRar::HighSizesRecord);
    if (block.flags & NRar::kFileHasSalt)
        size += sizeof(NRar::Salt);
    if (block.flags & kFileHasExtendedTimes) {
        const auto times = size <= header.size() ? ExtendedTimesSize(header.subspan(size)) : std::nullopt;
        if (!times)
            return header.size();
        size += *times;
    }
    return std::min(size, header.size());
}

/// The header with nothing behind its fields, and its checksum made anew.
Bytes CutHeader(ByteView header, size_t fieldsSize)
{
    Bytes cut(header.begin(), header.begin() + static_cast<ptrdiff_t>(fieldsSize));
    BlockRecord record = *RecordAt<BlockRecord>(cut);
    record.headerSize = static_cast<uint16_t>(fieldsSize);
    std::ranges::copy(BytesOf(record), cut.begin());
    record.checksum = NRar::ShortChecksum(ByteView(cut).subspan(sizeof(Le16)));
    std::ranges::copy(BytesOf(record), cut.begin());
    return cut;
}

/// Where the volume's marker lies, followed by a main header: at its start or, if `reach` allows, in a stub.
HRESULT FindMarker(IInStream& volume, uint64_t volumeSize, uint64_t reach, std::optional<uint64_t>& found)
{
    found.reset();
    Bytes head(static_cast<size_t>(
        std::min(volumeSize, std::min(reach, kLongestStub) + NRar::kMarker.size() + sizeof(BlockRecord))));
    RETURN_IF_FAILED(PeekAt(volume, 0, head));
    const std::string_view text = TextOf(head);
    const std::string_view marker = TextOf(NRar::kMarker);
    for (size_t at = text.find(marker); at != text.npos && at <= reach; at = text.find(marker, at + 1)) {
        const auto main = RecordAt<BlockRecord>(head, at + marker.size());
        if (main && main->type == BlockType::Main) {
            found = at;
            return S_OK;
        }
    }
    return S_OK;
}

/// The volume as the stock handler takes it; null when it takes it as it is. A volume whose headers are
/// encrypted is left to the stock handler.
HRESULT TidyVolume(const ComPtr<IInStream>& volume, uint64_t reach, ComPtr<IInStream>& tidied)
{
    tidied.Reset();
    uint64_t volumeSize = 0;
    RETURN_IF_FAILED(GetStreamSize(*volume, volumeSize));
    std::optional<uint64_t> marker;
    RETURN_IF_FAILED(FindMarker(*volume, volumeSize, reach, marker));
    if (!marker)
        return S_OK;

    VolumeBytes bytes(*volume, volumeSize);
    PieceList pieces;
    bool isMain = true;
    for (uint64_t position = *marker + NRar::kMarker.size(); position < volumeSize;) {
        ByteView start;
        RETURN_IF_FAILED(bytes.Get(position, sizeof(BlockRecord), start));
        const auto block = RecordAt<BlockRecord>(start);
        if (!block || block->headerSize < sizeof(BlockRecord) ||
            (isMain && (block->flags & NRar::kMainEncryptedHeaders)) || block->type == BlockType::End)
            break;
        ByteView header;
        RETURN_IF_FAILED(bytes.Get(position, block->headerSize, header));
        const auto dataSize = DataSizeOf(*block, header);
        if (header.size() < block->headerSize || !dataSize)
            break;
        const uint64_t next =
            position + header.size() + std::min(*dataSize, volumeSize - position - header.size());
        if (!IsKnownBlock(block->type)) {
            pieces.KeepUpTo(position);
            pieces.DropUpTo(next);
        } else if (const size_t fieldsSize = FieldsSize(*block, header);
                   fieldsSize < header.size() && ChecksumHolds(header)) {
            pieces.KeepUpTo(position);
            pieces.ReplaceUpTo(position + header.size(), CutHeader(header, fieldsSize));
        }
        isMain = false;
        position = next;
    }
    if (pieces.Changed())
        tidied = pieces.Stream(volume, volumeSize);
    return S_OK;
}

/// Passes every call on, but shows the stock handler each later volume as `TidyVolume` makes it.
class TidyingCallback final : public OpenCallbackRelay {
public:
    using OpenCallbackRelay::OpenCallbackRelay;

private:
    HRESULT Opened(const wchar_t*, ComPtr<IInStream>& volume) override
    {
        ComPtr<IInStream> tidied;
        RETURN_IF_FAILED(TidyVolume(volume, 0, tidied));
        if (tidied)
            volume = std::move(tidied);
        return S_OK;
    }
};

class Rar4Handler final : public WrappedHandler<> {
public:
    using WrappedHandler::WrappedHandler;

    HRESULT Open(IInStream* stream, const uint64_t* maxStartOffset,
                 IArchiveOpenCallback* callback) noexcept override
    {
        if (!stream)
            return Inner().Open(stream, maxStartOffset, callback);
        return Guarded([&] {
            // The stock handler looks for the archive as far as it is told to.
            ComPtr<IInStream> tidied;
            RETURN_IF_FAILED(
                TidyVolume(ComPtr<IInStream>(stream), maxStartOffset ? *maxStartOffset : 0, tidied));
            if (tidied) {
                // Nothing before the archive changes.
                uint64_t position = 0;
                RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_CUR, &position));
                RETURN_IF_FAILED(SeekTo(*tidied, position));
            }
            const ComPtr<IArchiveOpenCallback> relay =
                callback ? MakeObject<TidyingCallback>(*callback) : ComPtr<IArchiveOpenCallback>();
            return Inner().Open(tidied ? tidied.Get() : stream, maxStartOffset, relay.Get());
        });
    }
};

} // namespace

HRESULT CreateRar4Handler(const StockLibrary& stock, ComPtr<IInArchive>& handler)
{
    ComPtr<IInArchive> inner;
    RETURN_IF_FAILED(stock.CreateHandler(kStockRarFormat, inner));
    handler = MakeObject<Rar4Handler>(inner);
    return S_OK;
}

} // namespace NArchiveLib
