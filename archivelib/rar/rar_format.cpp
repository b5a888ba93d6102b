/*
 * Computes CRC-32 through zlib, whole or cut to its low sixteen bits.
 */
#include "archivelib/rar/rar_format.h"

#include <zlib.h>

namespace NRar {

uint32_t Checksum(ByteView bytes)
{
    return static_cast<uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
}

uint16_t ShortChecksum(ByteView bytes)
{
    return static_cast<uint16_t>(Checksum(bytes));
}

} // namespace NRar
