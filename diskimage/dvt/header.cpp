/*
 * Computes the header's checksums and turns the header, in place, from plain to enciphered and
 * back. The CRC covers the stored form, so it is taken after EncipherHeader and compared before
 * DecipherHeader. DecipherHeader knows the right password by the check value and the master key's
 * CRC, which AddMasterKey puts in the key record.
 */
#include "diskimage/dvt/header.h"

#include "crypto/crc32.h"
#include "frame/bytes.h"

#include <numeric>

using namespace NCrypto;

namespace NDVT {
namespace {

/// "DVTK", as it is stored.
constexpr uint32_t kCheckValue = 0x4B545644;

} // namespace

uint32_t HeaderByteSum(DvtHeader header)
{
    // The header came by value, so clearing the field leaves the caller's alone.
    header.geometry.byteSum = 0;
    const ByteView bytes = BytesOf(header);
    return std::accumulate(bytes.begin(), bytes.end(), uint32_t{0});
}

uint32_t HeaderCrc(DvtHeader header)
{
    header.crc = 0;
    return Crc32(BytesOf(header));
}

HRESULT AddMasterKey(DvtHeader& header, RandomPool& pool)
{
    DvtKeyRecord& record = header.keyRecord;
    if (!pool.RandomPoolGetBytes(record.masterKey))
        return E_FAIL;
    pool.FastPoll();
    if (!pool.RandomPoolGetBytes(record.filler))
        return E_FAIL;
    record.checkValue = kCheckValue;
    record.masterKeyCrc = Crc32(record.masterKey);
    header.flags = DvtHeader::kEncrypted;
    return S_OK;
}

HRESULT EncipherHeader(DvtHeader& header, StringView password, RandomPool& pool)
{
    Wiped<XtsKey> key;
    // The salt comes first because the key is derived from it; on failure nothing has been
    // enciphered yet.
    if (!pool.RandomPoolGetBytes(header.salt) || !KeyFromPassword(key, password, header.salt))
        return E_FAIL;
    XtsEncrypt(key, MutableBytesOf(header.geometry), kHeaderUnit);
    XtsEncrypt(key, MutableBytesOf(header.keyRecord), kHeaderUnit);
    return S_OK;
}

HRESULT DecipherHeader(DvtHeader& header, StringView password)
{
    Wiped<XtsKey> key;
    if (!KeyFromPassword(key, password, header.salt))
        return ERR_DVT_PASSWORD_ERROR;
    DvtKeyRecord& record = header.keyRecord;
    XtsDecrypt(key, MutableBytesOf(record), kHeaderUnit);
    // The geometry is deciphered only once these two have confirmed the key.
    if (record.checkValue != kCheckValue || record.masterKeyCrc != Crc32(record.masterKey))
        return ERR_DVT_PASSWORD_ERROR;
    XtsDecrypt(key, MutableBytesOf(header.geometry), kHeaderUnit);
    return S_OK;
}

} // namespace NDVT
