// Where the pieces of a new NTFS volume go.
#pragma once

#include "tarvolo/types.h"

namespace NVOL {

/// The columns of the layout table.
enum NtfsPiece : size_t {
    kPieceUpcase,
    kPieceAttrDef,
    kPieceSecurityStream,
    kPieceLogFile,
    kPieceMftBitmap,
    kPieceMft,
    /// At 2 GiB the mirror comes with the piece before, and this one is the second half of the MFT.
    kPieceMftMirror,
    kPieceVolumeBitmap,
    kPieceRootIndex,
    kPieceRootSecurity,
    kNtfsPieceCount,
};

/// This piece and the later ones differ from size to size.
inline constexpr NtfsPiece kFirstPieceOfSize = kPieceLogFile;

using NtfsLayout = std::array<uint64_t, kNtfsPieceCount>;

// clang-format off
/// Byte offsets in the volume, one row for each size.
inline constexpr std::array<NtfsLayout, 7> NtfsLayoutTable{{
    { 0x1002BE00, 0x0AAA8A00, 0x0EAAC000, 0x0A618A00, 0x0AAAA800, 0x0AAAAA00,
      0x0FFFFE00,  0x1000BE00,  0x10009C00,  0x1000AC00},
    { 0x2002C000, 0x15553400, 0x1D558000, 0x14E33400, 0x15555000, 0x15555400,
      0x1FFFFC00,  0x2000C000,  0x20009C00,  0x2000AC00},
    { 0x40030800, 0x3FFFE000, 0x20000000, 0x3F3BE000, 0x3FFFF800, 0x40000000,
      0x10000000,  0x40010800,  0x4000E000,  0x4000F000},
    { 0x8002C000, 0x3FFFE000, 0x60000000, 0x3E982000, 0x3FFFF000, 0x40000000,
      0x7FFFF000,  0x8000C000,  0x80009000,  0x8000A000},
    {0x10004C000, 0xBFFFE000, 0x00002000, 0xBD506000, 0xBFFFF000, 0xC0000000,
      0xFFFFF000, 0x10000C000, 0x100009000, 0x10000A000},
    {0x20008C000, 0xBFFFE000, 0x00002000, 0xBBFFE000, 0xBFFFF000, 0xC0000000,
     0x1FFFFF000, 0x20000C000, 0x200009000, 0x20000A000},
    {0x40010C000, 0xBFFFE000, 0x00002000, 0xBBFFE000, 0xBFFFF000, 0xC0000000,
     0x3FFFFF000, 0x40000C000, 0x400009000, 0x40000A000},
}};
// clang-format on

constexpr uint64_t NtfsVolumeSize(size_t row)
{
    return 512 * MiB << row;
}

/// $UpCase holds the capital of every UTF-16 code unit.
inline constexpr size_t kUpcaseEntries = 0x10000;

} // namespace NVOL
