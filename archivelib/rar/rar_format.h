// The records of a RAR archive of versions 1.5 to 4.
//
// A volume is a marker, a main header and a row of blocks. A block is a header and, for some types, data
// behind it. When the main header says so, each later header is a salt and the header encrypted.
#pragma once

#include "frame/endian.h"
#include "tarvolo/types.h"

namespace NRar {

inline constexpr std::array<uint8_t, 7> kMarker{'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};

enum class BlockType : uint8_t {
    Main = 0x73,
    File = 0x74,
    OldComment = 0x75,
    SubBlock = 0x7A, ///< Laid out like a file, whose name says what it holds.
    End = 0x7B,
};

struct BlockRecord {
    Le16 checksum; ///< The low half of the CRC-32 of the rest of the header.
    BlockType type;
    Le16 flags;
    Le16 headerSize;
};
static_assert(sizeof(BlockRecord) == 7);

/// In a block of any type: data follows the header, and its size is the next field.
inline constexpr uint16_t kBlockHasData = 0x8000;

enum MainFlags : uint16_t {
    kMainVolume = 0x0001,
    kMainHasOldComment = 0x0002, ///< The header ends in a block of that type, which its checksum leaves out.
    kMainSolid = 0x0008,
    kMainPartNumbering = 0x0010, ///< x.part1.rar, x.part2.rar in place of x.rar, x.r00.
    kMainEncryptedHeaders = 0x0080,
    kMainFirstVolume = 0x0100,
};

struct MainRecord {
    BlockRecord block;
    std::array<uint8_t, 6> reserved;
};
static_assert(sizeof(MainRecord) == 13);

enum FileFlags : uint16_t {
    kFileSplitBefore = 0x0001,
    kFileSplitAfter = 0x0002,
    kFileEncrypted = 0x0004,
    kFileHasOldComment = 0x0008, ///< As in the main header.
    kFileSolid = 0x0010,
    kFileWindowMask = 0x00E0, ///< The window is 64 KiB shifted by these bits; all three mark a folder.
    kFileHasHighSizes = 0x0100,
    kFileHasSalt = 0x0400,
};

inline constexpr uint8_t kMethodStored = 0x30;
/// The version needed to unpack what RAR 2.9 to 4 compress.
inline constexpr uint8_t kVersion29 = 29;

/// Followed by `HighSizesRecord`, the name and the salt, as far as the flags announce them.
struct FileRecord {
    BlockRecord block;
    Le32 packedSize;
    Le32 size;
    uint8_t system;
    Le32 crc; ///< Of the item; in a part that is continued, of the part's data.
    Le32 dosTime;
    uint8_t version;
    uint8_t method;
    Le16 nameSize;
    Le32 attributes;
};
static_assert(sizeof(FileRecord) == 32);

struct HighSizesRecord {
    Le32 packedSize;
    Le32 size;
};
static_assert(sizeof(HighSizesRecord) == 8);

using Salt = std::array<uint8_t, 8>;

inline constexpr std::string_view kCommentName = "CMT";
/// In the attributes of the comment's sub-block: the text is UTF-16.
inline constexpr uint32_t kCommentIsUtf16 = 1;

/// Followed by the text, inside the header.
struct OldCommentRecord {
    BlockRecord block;
    Le16 size;
    uint8_t version;
    uint8_t method;
    Le16 textChecksum;
};
static_assert(sizeof(OldCommentRecord) == 13);

inline constexpr uint16_t kEndHasNextVolume = 0x0001;

/// The CRC-32 of items and of filter programs.
uint32_t Checksum(ByteView bytes);
/// Its low half, which headers and old comments carry.
uint16_t ShortChecksum(ByteView bytes);

} // namespace NRar
