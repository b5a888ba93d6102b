// RAR transforms programs, sound and pictures so that they pack better. Up to version 4 it stores the way
// back as a small program. We run none: we know the standard ones by their size and CRC-32, and do the same
// in our own code. Version 5 names one of a few filters instead.
#pragma once

#include "frame/bytes.h"

namespace NRar {

enum class FilterKind { X86Calls, X86CallsAndJumps, Itanium, Delta, Rgb, Audio, Arm };

struct StandardProgram {
    FilterKind kind;
    size_t size;
    uint32_t crc;
};

inline constexpr std::array<StandardProgram, 6> kStandardPrograms{{
    {FilterKind::X86Calls, 53, 0xAD576887},
    {FilterKind::X86CallsAndJumps, 57, 0x3CD7E57E},
    {FilterKind::Itanium, 120, 0x3769893F},
    {FilterKind::Delta, 29, 0x0E06077D},
    {FilterKind::Rgb, 149, 0x1C2C5DC8},
    {FilterKind::Audio, 216, 0xBC85E701},
}};

std::optional<FilterKind> RecogniseProgram(ByteView program);

struct Filter {
    FilterKind kind;
    /// Delta and audio: the count of channels. RGB: the bytes in a row, and where the first red one is.
    std::array<uint32_t, 2> arguments{};
    /// x86: places count modulo the 16 MiB that the filter assumes, as they do from version 5 on.
    bool placesWrap = false;
};

/// Turns a block that lies at `offset` in its item back into the item's bytes. False when the arguments are
/// impossible.
[[nodiscard]] bool UndoFilter(const Filter& filter, uint64_t offset, Bytes& block);

} // namespace NRar
