/*
 * Locates a RAR 5 archive in a stream and hands out its file and service headers one at a time. A
 * successful Open must come first: it leaves position_ behind the main header, and Next goes on
 * from there, stepping over each block's data. Both use ReadHeader, which measures, reads,
 * decrypts and checks a header before its fields are parsed. Once headerEncryption_ is set,
 * ReadHeader takes what follows as encrypted. KeysFor serves headers and ReadData alike from one
 * password and one list of derived keys.
 */
#include "archivelib/rar/rar5_header_reader.h"

#include "archivelib/rar/rar_format.h"
#include "frame/blocks.h"
#include "frame/endian.h"
#include "frame/stream_io.h"
#include "platform/text.h"

namespace NRar5 {
namespace {

/// No self-extractor's stub is longer.
constexpr uint64_t kLongestStub = 4 * MiB;
/// The CRC-32 and the longest size that a header may have.
constexpr size_t kLongestStart = sizeof(Le32) + 3;

/// The bytes that a header's size counts, behind its CRC-32 and size; none when they do not hold.
std::optional<ByteView> Body(ByteView header)
{
    FieldReader reader(header.subspan(std::min(header.size(), sizeof(Le32))));
    const auto size = reader.Number();
    if (!size || *size > reader.Rest().size() || header.size() < sizeof(Le32))
        return std::nullopt;
    // The CRC-32 covers the size field as well as the bytes it counts. With a one-byte size field
    // that says 10 and five spare bytes at the end, the header has 20 bytes and Rest 15, so 20 - 4
    // - 15 + 10 = 11 bytes are checked.
    const ByteView checked =
        header.subspan(sizeof(Le32), header.size() - sizeof(Le32) - reader.Rest().size() + *size);
    if (NRar::Checksum(checked) != *RecordAt<Le32>(header))
        return std::nullopt;
    return reader.Rest().first(*size);
}

/// The whole size of a header from its first bytes.
std::optional<uint64_t> HeaderSize(ByteView start)
{
    FieldReader reader(start.subspan(std::min(start.size(), sizeof(Le32))));
    const auto size = reader.Number();
    if (!size || *size == 0 || *size > kLargestHeader || start.size() < sizeof(Le32))
        return std::nullopt;
    // The difference is the CRC-32 and the size field: of 7 bytes with a one-byte size field that
    // says 10, 7 - 2 + 10 = 15.
    return start.size() - reader.Rest().size() + *size;
}

} // namespace

CHeaderReader::CHeaderReader(IInStream* stream, NRar::PasswordSource askPassword)
    : stream_(stream), askPassword_(std::move(askPassword))
{
}

CHeaderReader::~CHeaderReader()
{
    // The string's own destructor would free the bytes without clearing them.
    if (password_)
        SecureWipe(password_->data(), password_->size());
}

HRESULT CHeaderReader::Open()
{
    RETURN_IF_FAILED(GetStreamSize(*stream_, streamSize_));
    Bytes start;
    RETURN_IF_FAILED(ReadBytes(0, std::min(kLongestStub, streamSize_), start));
    const std::string_view text = TextOf(start);
    const std::string_view marker = TextOf(kMarker);
    size_t at = text.find(marker);
    // A stub may hold the marker as a constant, with no header behind it.
    for (; at != text.npos; at = text.find(marker, at + 1)) {
        position_ = at + marker.size();
        // An earlier candidate may have set this, and the header right behind a marker is read as
        // plain.
        headerEncryption_.reset();
        ended_ = false;
        Bytes header;
        HRESULT status = ReadHeader(header);
        const auto block = status == S_OK ? ParseBlockStart(header) : std::nullopt;
        if (status == S_OK && block && block->type == uint64_t(HeaderType::Encryption)) {
            FieldReader fields(block->fields);
            headerEncryption_ = ParseEncryption(fields, false);
            if (!headerEncryption_)
                continue;
            // This header is already encrypted, so the password may be asked for here. A wrong one
            // ends the search, while damage moves on to the next marker.
            status = ReadHeader(header);
            if (status != S_OK && status != S_FALSE)
                return status;
        }
        const auto main = status == S_OK ? ParseBlockStart(header) : std::nullopt;
        if (!main || main->type != uint64_t(HeaderType::Main))
            continue;
        FieldReader fields(main->fields);
        const auto flags = fields.Number();
        if (!flags)
            continue;
        mainFlags_ = *flags;
        volumeNumber_ = 0;
        if (Has(kMainHasVolumeNumber)) {
            const auto number = fields.Number();
            if (!number)
                continue;
            volumeNumber_ = *number;
        }
        return S_OK;
    }
    return S_FALSE;
}

HRESULT CHeaderReader::Next(std::optional<FileHeader>& header)
{
    header.reset();
    while (!header && !ended_ && position_ < streamSize_) {
        Bytes bytes;
        RETURN_IF_FAILED(ReadHeader(bytes));
        const auto block = ParseBlockStart(bytes);
        if (!block)
            return S_FALSE;
        const uint64_t dataPosition = position_;
        if (block->type == uint64_t(HeaderType::File) || block->type == uint64_t(HeaderType::Service)) {
            header = ParseFileHeader(*block);
            if (!header)
                return S_FALSE;
            header->dataPosition = dataPosition;
        }
        ended_ = block->type == uint64_t(HeaderType::End);
        // The bound keeps a false size from wrapping the position: at 900 of 1000 bytes, a size of
        // 500 moves only 100 and the loop ends.
        position_ += std::min(block->dataSize, streamSize_ - position_);
    }
    return S_OK;
}

/// Reads the header at `position_` and moves behind it. `header` gets the bytes that its size counts.
HRESULT CHeaderReader::ReadHeader(Bytes& header)
{
    uint64_t position = position_;
    Bytes bytes;
    if (!headerEncryption_) {
        // Near the end of the stream fewer than 7 bytes may be left, and a short header there must
        // still be measured.
        RETURN_IF_FAILED(ReadBytes(
            position, std::min<uint64_t>(kLongestStart, streamSize_ - std::min(position, streamSize_)),
            bytes));
        const auto size = HeaderSize(bytes);
        if (!size)
            return S_FALSE;
        RETURN_IF_FAILED(ReadBytes(position, *size, bytes));
        position_ = position + *size;
    } else {
        const Keys* keys = nullptr;
        RETURN_IF_FAILED(KeysFor(*headerEncryption_, keys));
        Bytes vectorBytes;
        RETURN_IF_FAILED(ReadBytes(position, sizeof(Vector), vectorBytes));
        const Vector vector = *RecordAt<Vector>(vectorBytes);
        position += sizeof(Vector);
        // The CRC-32 and the size field fit into one block, so that much is decrypted first to
        // learn the size.
        RETURN_IF_FAILED(ReadBytes(position, kCipherBlockSize, bytes));
        RETURN_IF_FAILED(Decrypt(*keys, vector, bytes));
        const auto size = HeaderSize(bytes);
        if (!size)
            return S_FALSE;
        // The first block is read again and decrypted from the same vector. With blocks of 16
        // bytes, a size of 40 takes 48 from the stream; position_ moves past all of them before
        // the padding is cut off.
        RETURN_IF_FAILED(ReadBytes(position, RoundUp(*size, kCipherBlockSize), bytes));
        RETURN_IF_FAILED(Decrypt(*keys, vector, bytes));
        position_ = position + bytes.size();
        bytes.resize(*size);
    }
    const auto body = Body(bytes);
    if (!body)
        return S_FALSE;
    header.assign(body->begin(), body->end());
    return S_OK;
}

HRESULT CHeaderReader::KeysFor(const Encryption& encryption, const Keys*& keys)
{
    const auto entry = std::ranges::find_if(keys_, [&](const KeyEntry& each) {
        return each.salt == encryption.salt && each.kdfPower == encryption.kdfPower;
    });
    if (entry != keys_.end()) {
        // The pointer goes into keys_, so it holds only until a later call adds an entry.
        keys = &entry->keys;
        return S_OK;
    }
    if (!password_) {
        SecretText<WCHAR> answer;
        RETURN_IF_FAILED(askPassword_ ? askPassword_(answer) : E_ABORT);
        password_ = NPlatform::ToUtf8(answer.View());
    }
    // The keys are derived in place, so each failure below removes the entry again; otherwise a
    // later search would find it and return its keys unchecked.
    KeyEntry& added = keys_.emplace_back(KeyEntry{encryption.salt, encryption.kdfPower, {}});
    if (const HRESULT status = DeriveKeys(*password_, encryption.salt, encryption.kdfPower, added.keys);
        status != S_OK) {
        keys_.pop_back();
        return status == E_INVALIDARG ? S_FALSE : status;
    }
    if (encryption.check && !PasswordFits(added.keys, *encryption.check)) {
        keys_.pop_back();
        return ERR_ITEM_PASSWORD;
    }
    keys = &added.keys;
    return S_OK;
}

HRESULT CHeaderReader::ReadData(const FileHeader& header, Bytes& data)
{
    const Keys* keys = nullptr;
    if (header.encryption)
        RETURN_IF_FAILED(KeysFor(*header.encryption, keys));
    RETURN_IF_FAILED(ReadBytes(header.dataPosition, header.packedSize, data));
    if (!keys)
        return S_OK;
    if (data.size() % kCipherBlockSize != 0)
        return S_FALSE;
    return Decrypt(*keys, header.encryption->vector, data);
}

HRESULT CHeaderReader::ReadBytes(uint64_t position, uint64_t size, Bytes& bytes)
{
    // Checked before the resize, so a size beyond the stream allocates nothing.
    if (!FitsWithin(position, size, streamSize_))
        return S_FALSE;
    bytes.resize(size);
    return PeekAt(*stream_, position, bytes);
}

} // namespace NRar5
