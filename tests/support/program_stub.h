#pragma once

#include "frame/bytes.h"
#include "frame/endian.h"

namespace NTest {

/// A Windows program with two sections, and `overlay` behind the second.
inline std::string Program(const std::string& overlay, bool wide = false, uint32_t lastSectionSize = 256)
{
    constexpr uint32_t kLastSection = 768;
    std::string file(kLastSection + lastSectionSize, '\0');
    const auto put = [&](size_t offset, uint32_t value) {
        file.replace(offset, 4, TextOf(BytesOf(Le32(value))));
    };
    constexpr uint32_t kNtHeaders = 128;
    const size_t lastSection = kNtHeaders + (wide ? 264 : 248) + 40;
    file.replace(0, 2, "MZ");
    put(60, kNtHeaders);
    file.replace(kNtHeaders, 4, std::string("PE\0\0", 4));
    put(kNtHeaders + 6, 2);
    put(kNtHeaders + 24, wide ? 0x20B : 0x10B);
    put(lastSection + 16, lastSectionSize);
    put(lastSection + 20, kLastSection);
    return file + overlay;
}

} // namespace NTest
