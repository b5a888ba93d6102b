/*
 * Serves the decoded bytes of an ISZ image as a ByteSource and makes that source the disc's.
 * OpenIszImage opens the reader, which loads the tables, then gets a password if the header calls
 * for one, and only then hands the reader over. A read is cut at chunk borders. On a cache miss
 * the stored bytes are fetched from one or two files, deciphered, and then unpacked, in that
 * order. Reads change the buffers, the open file and the cached index without a lock.
 */
#include "cdimage/formats/isz.h"

#include "cdimage/formats/companion.h"
#include "cdimage/formats/isz_tables.h"
#include "cdimage/sector_layout.h"
#include "crypto/aes.h"
#include "frame/blocks.h"
#include "frame/secret.h"
#include "platform/text.h"
#include "tarvolo/callbacks.h"

#include <bzlib.h>
#include <zlib.h>

namespace NISO {
namespace {

/// The bytes of a password that count. They are the key itself, padded with zeros.
constexpr size_t kLongestPassword = 31;

// The default covers kind 2 and also any kind above 4, because IsEncrypted() accepts everything
// from 2 up.
int KeyBitsOf(const IszHeader& header)
{
    switch (header.passwordKind) {
    case IszHeader::kAes192: return 192;
    case IszHeader::kAes256: return 256;
    default: return 128;
    }
}

HRESULT Inflate(ByteView packed, MutableByteView out, size_t& done)
{
    uLongf size = out.size();
    const int result = uncompress(out.data(), &size, packed.data(), packed.size());
    done = size;
    return result == Z_OK ? S_OK : E_FAIL;
}

// `packed` is overwritten, so it has to be a scratch buffer, and it must be deciphered already:
// decryption would garble a signature put in before it.
HRESULT Bunzip(MutableByteView packed, MutableByteView out, size_t& done)
{
    // Writers of the format store other bytes in place of the stream's signature.
    constexpr std::string_view kSignature = "BZh";
    if (packed.size() < kSignature.size())
        return E_FAIL;
    std::ranges::copy(kSignature, packed.begin());

    auto size = static_cast<unsigned>(out.size());
    const int result = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &size,
                                                  reinterpret_cast<char*>(packed.data()),
                                                  static_cast<unsigned>(packed.size()), /*small=*/0,
                                                  /*verbosity=*/0);
    done = size;
    return result == BZ_OK ? S_OK : E_FAIL;
}

class IszReader final : public ByteSource {
public:
    HRESULT IszOpen(StringView path);
    void IszSetPassword(std::string_view password);

    const IszHeader& Header() const { return tables_.Header(); }
    uint64_t Size() const override { return Header().ImageSize(); }
    HRESULT ReadAt(uint64_t offset, MutableByteView buffer, size_t& done) override;

private:
    HRESULT IszReadChunk(uint64_t index);
    HRESULT DecodeChunk(uint64_t index, const IszChunkRecord& chunk, size_t& done);
    HRESULT IszReadChunkBytes(uint64_t index, const IszChunkRecord& chunk, MutableByteView bytes);
    HRESULT ReadFromSegments(uint64_t index, const IszChunkRecord& chunk, MutableByteView bytes);
    HRESULT IszOpenSegment(size_t number);
    void IszDecryptChunk(MutableByteView bytes) const;

    String path_;
    IszTables tables_;
    SourcePtr file_;
    size_t fileNumber_ = 0;
    Wiped<NCrypto::AesKeySchedule> key_;
    Bytes packed_;
    Bytes cache_;
    std::optional<uint64_t> cachedChunk_;
};

HRESULT IszReader::IszOpen(StringView path)
{
    if (!NPlatform::HasExtension(path, {u".isz"}))
        return E_FAIL;
    path_ = path;
    RETURN_IF_FAILED(OpenFileSource(path, file_));
    RETURN_IF_FAILED(tables_.Load(*file_));
    packed_.resize(Header().chunkSize);
    cache_.resize(Header().chunkSize);
    return S_OK;
}

// Needs a loaded header, which gives the key length, and has to run before the first read of an
// encrypted image. At most 31 bytes go into the 32-byte buffer, so a password of 40 characters
// counts only up to its 31st byte.
void IszReader::IszSetPassword(std::string_view password)
{
    SecretBytes<kLongestPassword + 1> key;
    std::ranges::copy(password.substr(0, kLongestPassword), key.begin());
    NCrypto::AesDecryptKey(key, KeyBitsOf(Header()), key_);
}

// With chunks of 65536 bytes, a read of 100 bytes at offset 65500 takes 36 bytes from the end of
// chunk 0 and 64 from the start of chunk 1. After a failure `done` still counts the bytes copied
// before it.
HRESULT IszReader::ReadAt(uint64_t offset, MutableByteView buffer, size_t& done)
{
    done = 0;
    return ForEachBlock(offset, Clip(offset, buffer), Header().chunkSize,
                        [&](uint64_t index, uint64_t within, MutableByteView piece) {
                            RETURN_IF_FAILED(IszReadChunk(index));
                            std::copy_n(&cache_[within], piece.size(), piece.data());
                            done += piece.size();
                            return S_OK;
                        });
}

/// Brings a chunk into the cache.
HRESULT IszReader::IszReadChunk(uint64_t index)
{
    if (cachedChunk_ == index)
        return S_OK;
    // Decoding writes into cache_, so the old index is dropped first. Otherwise a failed decode
    // would leave damaged bytes that the next read takes for a hit.
    cachedChunk_.reset();
    const auto chunk = tables_.Chunk(index);
    size_t done = 0;
    // A chunk that decodes to less than its share of the image is refused, as the rest of cache_
    // may hold bytes of an earlier chunk.
    if (!chunk || Failed(DecodeChunk(index, *chunk, done)) || done < tables_.DecodedSize(index))
        return E_FAIL;
    cachedChunk_ = index;
    return S_OK;
}

HRESULT IszReader::DecodeChunk(uint64_t index, const IszChunkRecord& chunk, size_t& done)
{
    using enum IszChunkType;
    if (chunk.type == Zeros) {
        FillWithZeros(cache_);
        done = cache_.size();
        return S_OK;
    }
    // A table entry can give a length above the chunk size, and both buffers are only one chunk
    // long.
    if (chunk.storedLength > Header().chunkSize)
        return E_FAIL;
    // A stored chunk goes straight into the cache; a packed one needs the second buffer, since a
    // decoder cannot read and write the same bytes.
    const auto stored = std::span(chunk.type == Stored ? cache_ : packed_).first(chunk.storedLength);
    RETURN_IF_FAILED(IszReadChunkBytes(index, chunk, stored));
    switch (chunk.type) {
    case Zlib: return Inflate(stored, cache_, done);
    case Bzip2: return Bunzip(stored, cache_, done);
    default: done = stored.size(); return S_OK;
    }
}

HRESULT IszReader::IszReadChunkBytes(uint64_t index, const IszChunkRecord& chunk, MutableByteView bytes)
{
    RETURN_IF_FAILED(tables_.Segments().empty() ? file_->ReadExactAt(chunk.offset, bytes)
                                                : ReadFromSegments(index, chunk, bytes));
    // Done only when the parts from two files are joined, because a cipher block may straddle the
    // border between them.
    if (Header().IsEncrypted())
        IszDecryptChunk(bytes);
    return S_OK;
}

HRESULT IszReader::ReadFromSegments(uint64_t index, const IszChunkRecord& chunk, MutableByteView bytes)
{
    const std::vector<IszSegment>& segments = tables_.Segments();
    // The first test keeps the subtraction from wrapping, and comparing the difference avoids a
    // 32-bit overflow of firstChunk + chunkCount.
    const auto segment = std::ranges::find_if(segments, [&](const IszSegment& candidate) {
        return index >= candidate.firstChunk && index - candidate.firstChunk < candidate.chunkCount;
    });
    if (segment == segments.end())
        return E_FAIL;
    const auto number = static_cast<size_t>(segment - segments.begin());
    const bool isLast = index - segment->firstChunk == segment->chunkCount - 1;
    const size_t carried = isLast ? segment->carriedBytes : 0;
    if (carried > bytes.size())
        return E_FAIL;

    // The distance from the segment's first chunk is the same in the file as in the unsplit image.
    // With stored chunks of 300 bytes, files of 1000 and a first chunk at 64, chunk 3 starts at
    // 900 + 64 = 964: 36 bytes fit, and 264 are carried.
    const uint64_t offset =
        chunk.offset - tables_.Chunk(segment->firstChunk)->offset + segment->firstChunkOffset;
    RETURN_IF_FAILED(IszOpenSegment(number));
    RETURN_IF_FAILED(file_->ReadExactAt(offset, bytes.first(bytes.size() - carried)));
    if (carried == 0)
        return S_OK;

    const auto next = segment + 1;
    // The carried bytes end where the next file's first chunk begins: if that is at 328, the 264
    // bytes start at 64. A smaller offset would make the subtraction wrap.
    if (next == segments.end() || next->firstChunkOffset < carried)
        return E_FAIL;
    RETURN_IF_FAILED(IszOpenSegment(number + 1));
    return file_->ReadExactAt(next->firstChunkOffset - carried, bytes.last(carried));
}

HRESULT IszReader::IszOpenSegment(size_t number)
{
    if (number == fileNumber_)
        return S_OK;
    // Segment 1 is ".i01" and segment 12 is ".i12". The limit of 100 segments in the tables keeps
    // the number to two digits.
    const String extension{u'.', u'i', static_cast<WCHAR>(u'0' + number / 10),
                           static_cast<WCHAR>(u'0' + number % 10)};
    RETURN_IF_FAILED(OpenFileSource(number == 0 ? path_ : SiblingPath(path_, extension), file_));
    fileNumber_ = number;
    return S_OK;
}

/// Each block stands alone, and a shorter tail is stored in the clear.
void IszReader::IszDecryptChunk(MutableByteView bytes) const
{
    using NCrypto::kAesBlockSize;
    const NCrypto::AesEngine& engine = NCrypto::FastestAesEngine();
    // Of 100 bytes, six blocks are deciphered in place and the last 4 are left as they are.
    for (; bytes.size() >= kAesBlockSize; bytes = bytes.subspan(kAesBlockSize))
        NCrypto::AesDecryptBlock(bytes.first<kAesBlockSize>(), bytes.first<kAesBlockSize>(), key_, engine);
}

HRESULT AskForPassword(IszReader& reader, IUnknown* callback)
{
    ComPtr<NDVModule::IDVImageOpenCallback> host;
    RETURN_IF_FAILED(Query(callback, host));
    Bstr password;
    RETURN_IF_FAILED(host->GetPassword(password.Put()));
    if (!password)
        return E_ABORT;
    reader.IszSetPassword(SecretText(NPlatform::ToAnsi(ViewOf(password.Get()))).View());
    return S_OK;
}

} // namespace

HRESULT OpenIszImage(Disc& disc, StringView path, IUnknown* callback)
{
    auto reader = std::make_unique<IszReader>();
    if (Failed(Guarded([&] { return reader->IszOpen(path); })))
        return ERR_IMAGE_ISZ_NOT_SUPPORT;
    // A copy, because the reader is moved into the disc before the last of these fields is used.
    const IszHeader header = reader->Header();
    if (header.IsEncrypted())
        RETURN_IF_FAILED(AskForPassword(*reader, callback));
    disc.source = std::move(reader);
    disc.imageSize = header.ImageSize();
    disc.SetLeadOutAtEnd();
    return DetectIszSectorLayout(disc, header.sectorSize);
}

} // namespace NISO
