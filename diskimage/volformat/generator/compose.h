// What the FAT32 and the NTFS template are both made with. In the generator, a mistake throws.
#pragma once

#include "diskimage/volformat/fat32_layout.h"
#include "frame/blocks.h"
#include "frame/bytes.h"
#include "tarvolo/records.h"

namespace NVOL {

/// The bytes of records and ranges, one after another.
Bytes Joined(const auto&... parts)
{
    Bytes bytes;
    (Append(bytes, parts), ...);
    return bytes;
}

inline Bytes PaddedTo(size_t size, Bytes bytes, uint8_t filler = 0)
{
    if (bytes.size() > size)
        throw std::logic_error("a structure has outgrown its place");
    bytes.resize(size, filler);
    return bytes;
}

/// Padded with zeros to a multiple of `unit`.
inline Bytes AlignedTo(size_t unit, Bytes bytes)
{
    bytes.resize(RoundUp(bytes.size(), unit));
    return bytes;
}

/// A field of exactly the characters of a literal.
template <size_t kSize>
constexpr std::array<char, kSize - 1> TextField(const char (&text)[kSize])
{
    std::array<char, kSize - 1> field{};
    std::copy_n(text, field.size(), field.begin());
    return field;
}

inline constexpr uint16_t kBootSignature = 0xAA55;

/// A boot sector with all that both file systems share. Its code hands over to the next boot device.
template <class BootSector>
BootSector NewBootSector(std::array<char, 8> oemName)
{
    constexpr uint8_t kJumpShort = 0xEB;
    constexpr uint8_t kJumpSize = 2;
    constexpr uint8_t kNoOperation = 0x90;
    constexpr uint8_t kFixedDisk = 0xF8;
    return {.bios = {.jump = {kJumpShort, offsetof(BootSector, bootCode) - kJumpSize, kNoOperation},
                     .oemName = oemName,
                     .bytesPerSector = kDiskSectorSize,
                     .media = kFixedDisk,
                     .sectorsPerTrack = 63,
                     .heads = 255},
            .bootCode = {0xCD, 0x18,  // int 18h
                         0xF4,        // stop: hlt
                         0xEB, 0xFD}, // jmp stop
            .signature = kBootSignature};
}

} // namespace NVOL
