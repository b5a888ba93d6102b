#include "archivelib/qpa/block.h"
#include "platform/text.h"
#include "reseal.h"

#include <openssl/evp.h>

/// Takes the place of libcrypto's in the whole program, the archive library included: the real one would
/// allow five runs a second. Encrypted archives that other programs made do not open here.
[[gnu::visibility("default")]] int EVP_PBE_scrypt(const char* password, size_t passwordSize,
                                                  const unsigned char* salt, size_t saltSize, uint64_t,
                                                  uint64_t, uint64_t, uint64_t, unsigned char* key,
                                                  size_t keySize)
{
    return PKCS5_PBKDF2_HMAC(password, static_cast<int>(passwordSize), salt, static_cast<int>(saltSize),
                             /*iter=*/1, EVP_sha256(), static_cast<int>(keySize), key);
}

using namespace NArchiveLib::NQpa;
using NPlatform::File;

namespace NFuzz {
namespace {

constexpr uint64_t kLargestBlock = 64 * KiB;
constexpr uint64_t kMostChunks = 16;

HRESULT WriteBlock(const File& file, uint64_t offset, Bytes body, uint64_t number, const OptionalKey& key)
{
    SealBlock(body, number, key);
    return file.WriteAt(offset, body);
}

/// Gives the block the tag and the CRC of what it holds now, which goes to `body`.
HRESULT ResealBlock(const File& file, uint64_t offset, uint64_t size, uint64_t number, const OptionalKey& key,
                    Bytes& body)
{
    if (size < BlockOverhead(key.has_value()) || size > kLargestBlock)
        return S_FALSE;
    body.resize(size);
    RETURN_IF_FAILED(file.ReadExactAt(offset, body));
    const size_t bodySize = size - BlockOverhead(key.has_value());
    body.resize(bodySize);
    // The cipher undoes itself, and this way asks for no tag.
    SealBlock(body, number, key);
    body.resize(bodySize);
    return WriteBlock(file, offset, body, number, key);
}

HRESULT ResealChunks(const File& file, const Item& item, const OptionalKey& key)
{
    const uint64_t table = item.packedSize - item.TableSize();
    uint64_t begin = 0;
    for (uint64_t number = 0; number < std::min(item.ChunkCount(), kMostChunks); ++number) {
        Le64 end = table;
        if (number + 1 < item.ChunkCount())
            RETURN_IF_FAILED(
                file.ReadExactAt(item.offset + table + number * sizeof end, MutableBytesOf(end)));
        Bytes body;
        RETURN_IF_FAILED(ResealBlock(file, item.offset + begin, end - begin, number, key, body));
        begin = end;
    }
    return S_OK;
}

} // namespace

// A part that makes no sense is left as it is, for the engine to refuse.
void ResealQpa(const File& file, StringView password)
{
    Header header{};
    if (Failed(file.ReadExactAt(0, MutableBytesOf(header))) || header.signature != kSignature)
        return;
    const PasswordKey passwordKey(NPlatform::ToWide(password), header.salt);
    OptionalKey key;
    if (header.HidesDirectory() && !password.empty()) {
        passwordKey.Close(header);
        key = passwordKey.BlockKey(header.directoryLock);
    }
    header.crc = HeaderCrc(header);
    std::ignore = file.WriteAt(0, BytesOf(header));

    Bytes body;
    std::ignore = ResealBlock(file, sizeof header, header.commentSize, kCommentBlock, key, body);
    if (Failed(ResealBlock(file, header.DirectoryOffset(), header.directorySize, kDirectoryBlock, key, body)))
        return;
    auto items = ParseDirectory(body, header);
    if (!items)
        return;
    for (Item& item : *items) {
        if (item.lock && !password.empty())
            passwordKey.Close(item);
        std::ignore = ResealChunks(file, item,
                                   item.lock ? OptionalKey(passwordKey.BlockKey(*item.lock)) : std::nullopt);
    }
    std::ignore = WriteBlock(file, header.DirectoryOffset(), WriteDirectory(*items), kDirectoryBlock, key);
}

} // namespace NFuzz
