/*
 * Opens an archive by looking for its signature, checking the header, and then unsealing the
 * directory and the comment; after that it decodes single chunks of items on request. Offsets in
 * the header and the items count from start_, which has to be settled before anything else is
 * read. Further volumes are asked for in two steps, first for the header and then for the size
 * that the header tells.
 */
#include "archivelib/qpa/reader.h"

#include "frame/program_file.h"

using namespace NDVModule;

namespace NArchiveLib::NQpa {
namespace {

/// Far beyond any disk, and low enough for sums of a few sizes not to overflow.
constexpr uint64_t kLargestSize = uint64_t{1} << 60;

bool IsSound(const Header& header)
{
    return header.crc == HeaderCrc(header) && !(header.flags & ~Header::kHiddenDirectory) &&
           header.level <= kHighestLevel && IsChunkShift(header.chunkShift) &&
           std::max({header.commentSize.Get(), header.itemsSize.Get(), header.directorySize.Get()}) <
               kLargestSize;
}

} // namespace

HRESULT Reader::Open(IInStream& stream, IArchiveOpenCallback* callback)
{
    uint64_t position = 0;
    RETURN_IF_FAILED(stream.Seek(0, STREAM_SEEK_CUR, &position));
    RETURN_IF_FAILED(volumes_.Add(stream));
    RETURN_IF_FAILED(FindStart(position));
    const HRESULT status = ReadHeader(callback);
    // The format's own results are positive, so only a comparison with S_OK keeps a rejected
    // header from being used.
    return status == S_OK ? ReadDirectoryAndComment(callback) : status;
}

/// The archive begins where the stream stands, or behind a program: right behind, or after one more block.
HRESULT Reader::FindStart(uint64_t position)
{
    // Padded reads let a file that is shorter than the signature compare as different instead of
    // failing.
    const auto read = [&](uint64_t offset, MutableByteView buffer) {
        return volumes_.ReadPaddedAt(offset, buffer);
    };
    std::array<char, kSignature.size()> signature{};
    RETURN_IF_FAILED(read(start_ = position, MutableBytesOf(signature)));
    if (signature == kSignature)
        return S_OK;

    std::optional<uint32_t> overlay;
    if (position != 0 || !TextOf(BytesOf(signature)).starts_with(kDosSignature) ||
        Failed(FindOverlay(read, volumes_.Size(), overlay)) || !overlay)
        return S_FALSE;
    Le32 blockSize = 0;
    RETURN_IF_FAILED(read(*overlay, MutableBytesOf(blockSize)));
    // The block is a 32-bit size and that many bytes. With the overlay at 1000 and a size of 200,
    // the candidates are 1000 and 1000 + 4 + 200 = 1204.
    for (const uint64_t start : {uint64_t{*overlay}, *overlay + sizeof blockSize + blockSize}) {
        RETURN_IF_FAILED(read(start_ = start, MutableBytesOf(signature)));
        if (signature == kSignature)
            return S_OK;
    }
    return S_FALSE;
}

HRESULT Reader::ReadHeader(IArchiveOpenCallback* callback)
{
    RETURN_IF_FAILED(volumes_.AddFurther(callback, start_ + sizeof header_));
    RETURN_IF_FAILED(volumes_.ReadPaddedAt(start_, MutableBytesOf(header_)));
    // This comes before the checksum and the ranges, because a newer version may give the other
    // fields another meaning.
    if (header_.version > kVersion)
        return kQpaVersionNotSupported;
    if (header_.version != kVersion || !IsSound(header_))
        return kQpaHeaderInvalid;

    // From here on, no size in the header exceeds that of the files.
    const uint64_t end = start_ + header_.ArchiveSize();
    RETURN_IF_FAILED(volumes_.AddFurther(callback, end));
    // Without a volume callback AddFurther succeeds and adds nothing, so the size still has to be
    // compared.
    return volumes_.Size() >= end ? S_OK : kQpaHeaderInvalid;
}

HRESULT Reader::ReadDirectoryAndComment(IArchiveOpenCallback* callback)
{
    OptionalKey key;
    if (header_.HidesDirectory()) {
        RETURN_IF_FAILED(AskForKey(callback, directoryKey_));
        if (!directoryKey_->Opens(header_))
            return kQpaCrcOrPassword;
        key = directoryKey_->BlockKey(header_.directoryLock);
    }

    Bytes block;
    RETURN_IF_FAILED(ReadAt(header_.DirectoryOffset(), header_.directorySize, block));
    auto items = UnsealBlock(block, kDirectoryBlock, key) ? ParseDirectory(block, header_) : std::nullopt;
    if (!items)
        return kQpaCrcOrPassword;
    items_ = std::move(*items);

    if (header_.commentSize == 0)
        return S_OK;
    // The items are in place by now, so a damaged comment costs only the comment, which is then
    // left empty.
    RETURN_IF_FAILED(ReadAt(sizeof header_, header_.commentSize, block));
    const auto comment = UnsealBlock(block, kCommentBlock, key) ? ParseText(block) : std::nullopt;
    comment_ = comment.value_or(u"");
    return comment ? S_OK : kQpaCommentInvalid;
}

HRESULT Reader::AskForKey(IUnknown* callback, std::optional<PasswordKey>& key) const
{
    Bstr password;
    if (const auto source = TryQuery<ICryptoGetTextPassword>(callback))
        RETURN_IF_FAILED(source->CryptoGetTextPassword(password.Put()));
    // The salt comes from the header, so the header must have been read. Each call pays for scrypt
    // again.
    key.emplace(password.View(), header_.salt);
    return S_OK;
}

HRESULT Reader::ReadChunk(const Item& item, uint64_t number, const OptionalKey& key, ByteView& chunk,
                          ItemResult& result)
{
    // The table tells where the chunk before this one ends and where this one does, except at the two ends.
    const uint64_t table = item.packedSize - item.TableSize();
    std::array<Le64, 2> bounds{0, table};
    // The table holds the end of each chunk but the last, whose end is the start of the table. Of
    // four chunks, number 0 reads entry 0 as its end, number 2 reads entries 1 and 2, and number 3
    // reads entry 2 as its beginning. A lone chunk reads nothing.
    const size_t first = number == 0;
    const size_t count = bounds.size() - first - (number + 1 == item.ChunkCount());
    auto listed = std::span(bounds).subspan(first, count);
    RETURN_IF_FAILED(volumes_.ReadExactAt(start_ + item.offset + table + (number + first - 1) * sizeof(Le64),
                                          MutableBytesOf(listed)));

    const auto [begin, end] = bounds;
    // The last chunk may be shorter: with chunks of 128 KiB, number 2 of a 300 KiB item has 44
    // KiB.
    const uint64_t size = std::min(item.ChunkSize(), item.size - number * item.ChunkSize());
    // The order matters: begin must not exceed end, or the subtraction would wrap. The last test
    // also limits what a damaged table can make ReadAt allocate.
    if (begin > end || end > table || end - begin > size + BlockOverhead(key.has_value())) {
        result = kItemDataError;
        return S_OK;
    }
    RETURN_IF_FAILED(ReadAt(item.offset + begin, end - begin, block_));
    result = decoder_.Decode(block_, number, key, size, chunk);
    return S_OK;
}

HRESULT Reader::ReadAt(uint64_t offset, uint64_t size, Bytes& bytes) const
{
    // This allocates before it reads, so callers check the size against the header or the chunk
    // first.
    bytes.resize(size);
    return volumes_.ReadExactAt(start_ + offset, bytes);
}

} // namespace NArchiveLib::NQpa
