#pragma once

#include "tarvolo/types.h"

namespace NCrypto {

/// The CRC-32 of IEEE 802.3 and zlib. It takes a byte at a time: meant for headers, not for bulk data.
uint32_t Crc32(ByteView data);

} // namespace NCrypto
