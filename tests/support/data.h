// Bytes to fill fixtures with. The same seed gives the same bytes.
#pragma once

#include "frame/bytes.h"

namespace NTest {

Bytes RandomBytes(size_t size, uint64_t seed = 1);
/// Words in random order: they shrink to about a third, and no long stretch repeats.
Bytes CompressibleBytes(size_t size, uint64_t seed = 1);

Bytes ToBytes(std::string_view text);
/// Clipped to the end of the bytes.
Bytes Slice(ByteView bytes, size_t offset, size_t size);

} // namespace NTest
