#include "archivelib/rar/header_reader.h"

#include "frame/blocks.h"
#include "frame/stream_io.h"

namespace NRar {
namespace {

/// No self-extractor's stub is longer.
constexpr uint64_t kLongestStub = 4 * MiB;

bool ChecksumHolds(ByteView header)
{
    return RecordAt<BlockRecord>(header)->checksum == ShortChecksum(header.subspan(sizeof(Le16)));
}

std::optional<FileHeader> ParseFileHeader(ByteView bytes)
{
    ByteReader reader(bytes);
    const auto record = reader.Take<FileRecord>();
    if (!record)
        return std::nullopt;
    FileHeader header{.isSubBlock = record->block.type == BlockType::SubBlock,
                      .flags = record->block.flags,
                      .version = record->version,
                      .method = record->method,
                      .crc = record->crc,
                      .attributes = record->attributes,
                      .size = record->size,
                      .packedSize = record->packedSize};
    if (header.Has(kFileHasHighSizes)) {
        const auto high = reader.Take<HighSizesRecord>();
        if (!high)
            return std::nullopt;
        header.packedSize |= uint64_t{high->packedSize} << 32;
        header.size |= uint64_t{high->size} << 32;
    }
    const auto name = reader.Take(record->nameSize);
    if (!name)
        return std::nullopt;
    header.name = TextOf(*name);
    if (header.Has(kFileHasSalt)) {
        // A sub-block has data of its own between the name and the salt.
        const size_t gap = header.isSubBlock ? reader.Rest().size() - sizeof(Salt) : 0;
        const auto salt = reader.Take(gap) ? reader.Take<Salt>() : std::nullopt;
        if (!salt)
            return std::nullopt;
        Append(header.salt, *salt);
    }
    const bool endsInComment = !header.isSubBlock && header.Has(kFileHasOldComment);
    const ByteView withoutRest = bytes.first(bytes.size() - reader.Rest().size());
    if (!ChecksumHolds(bytes) && !(endsInComment && ChecksumHolds(withoutRest)))
        return std::nullopt;
    return header;
}

} // namespace

CHeaderReader::CHeaderReader(IInStream* stream, PasswordSource askPassword)
    : stream_(stream), askPassword_(std::move(askPassword))
{
}

HRESULT CHeaderReader::Open()
{
    RETURN_IF_FAILED(GetStreamSize(*stream_, streamSize_));
    for (const uint64_t reach : {uint64_t{kMarker.size()}, kLongestStub}) {
        Bytes start;
        RETURN_IF_FAILED(ReadBytes(0, std::min(reach, streamSize_), false, start));
        const std::string_view text = TextOf(start);
        const std::string_view marker = TextOf(kMarker);
        // A stub may hold the marker as a constant, with no main header behind it.
        for (size_t at = text.find(marker); at != text.npos; at = text.find(marker, at + 1)) {
            if (const HRESULT status = ReadMainHeader(at + marker.size()); status != S_FALSE)
                return status;
        }
    }
    return S_FALSE;
}

HRESULT CHeaderReader::ReadMainHeader(uint64_t position)
{
    Bytes header;
    RETURN_IF_FAILED(ReadBytes(position, sizeof(MainRecord), false, header));
    const BlockRecord block = *RecordAt<BlockRecord>(header);
    if (block.type != BlockType::Main || block.headerSize < sizeof(MainRecord))
        return S_FALSE;
    const bool fixedPartHolds = (block.flags & kMainHasOldComment) && ChecksumHolds(header);
    RETURN_IF_FAILED(ReadBytes(position, block.headerSize, false, header));
    if (!fixedPartHolds && !ChecksumHolds(header))
        return S_FALSE;

    mainPosition_ = position;
    mainFlags_ = block.flags;
    position_ = position + block.headerSize;
    return S_OK;
}

HRESULT CHeaderReader::ReadOldCommentBlock(Bytes& block)
{
    const uint64_t position = mainPosition_ + sizeof(MainRecord);
    RETURN_IF_FAILED(ReadBytes(position, sizeof(BlockRecord), false, block));
    const BlockRecord record = *RecordAt<BlockRecord>(block);
    return record.type == BlockType::OldComment ? ReadBytes(position, record.headerSize, false, block)
                                                : S_FALSE;
}

HRESULT CHeaderReader::Next(std::optional<FileHeader>& header)
{
    header.reset();
    while (!header && position_ < streamSize_) {
        Bytes bytes;
        RETURN_IF_FAILED(ReadHeader(bytes));
        const BlockRecord block = *RecordAt<BlockRecord>(bytes);
        uint64_t dataSize = 0;
        if (block.type == BlockType::File || block.type == BlockType::SubBlock) {
            header = ParseFileHeader(bytes);
            if (!header)
                return S_FALSE;
            header->dataPosition = position_;
            dataSize = header->packedSize;
        } else if (Has(kMainEncryptedHeaders) && !ChecksumHolds(bytes)) {
            // Only here: the checksums of some blocks of old versions cover other bytes.
            return S_FALSE;
        } else if (block.type == BlockType::End) {
            dataSize = streamSize_;
        } else if (block.flags & kBlockHasData) {
            dataSize = RecordAt<Le32>(bytes, sizeof block).value_or(0);
        }
        position_ += std::min(dataSize, streamSize_ - position_);
    }
    return S_OK;
}

/// Reads the header at `position_`, at least its `BlockRecord`, and moves behind it.
HRESULT CHeaderReader::ReadHeader(Bytes& header)
{
    const bool encrypted = Has(kMainEncryptedHeaders);
    const size_t unit = encrypted ? kCipherBlockSize : 1;
    uint64_t position = position_;
    if (encrypted) {
        RETURN_IF_FAILED(ReadBytes(position, sizeof(Salt), false, header));
        RETURN_IF_FAILED(UseSalt(header));
        position += sizeof(Salt);
    }
    RETURN_IF_FAILED(ReadBytes(position, RoundUp(sizeof(BlockRecord), unit), encrypted, header));
    const size_t size = RecordAt<BlockRecord>(header)->headerSize;
    if (size < sizeof(BlockRecord))
        return S_FALSE;
    RETURN_IF_FAILED(ReadBytes(position, RoundUp(size, unit), encrypted, header));
    position_ = position + header.size();
    header.resize(size);
    return S_OK;
}

HRESULT CHeaderReader::ReadData(const FileHeader& header, Bytes& data)
{
    const bool encrypted = header.Has(kFileEncrypted);
    if (encrypted)
        RETURN_IF_FAILED(UseSalt(header.salt));
    return ReadBytes(header.dataPosition, header.packedSize, encrypted, data);
}

HRESULT CHeaderReader::ReadBytes(uint64_t position, size_t size, bool encrypted, Bytes& bytes)
{
    if (!FitsWithin(position, size, streamSize_))
        return S_FALSE;
    bytes.resize(size);
    RETURN_IF_FAILED(PeekAt(*stream_, position, bytes));
    return encrypted ? Decrypt(key_, bytes) : S_OK;
}

HRESULT CHeaderReader::UseSalt(ByteView salt)
{
    if (keySalt_ && std::ranges::equal(*keySalt_, salt))
        return S_OK;
    if (!password_) {
        SecretText<WCHAR> answer;
        RETURN_IF_FAILED(askPassword_ ? askPassword_(answer) : E_ABORT);
        password_ = std::move(answer);
    }
    keySalt_.reset();
    RETURN_IF_FAILED(DeriveKey(password_->View(), salt, key_));
    keySalt_.emplace(salt.begin(), salt.end());
    return S_OK;
}

} // namespace NRar
