// The records of a RAR archive of version 5.
//
// A volume is a marker and a row of headers. A header is its CRC-32, its size and its fields, each a
// variable-length number unless said otherwise, then an area of extra records; data may follow it. When the
// archive's headers are encrypted, an encryption header follows the marker, and every later header is an
// initial vector and the header encrypted.
#pragma once

#include "frame/bytes.h"
#include "tarvolo/types.h"

#include <functional>
#include <optional>
#include <string>

namespace NRar5 {

/// The method that the stock handler asks for to unpack a compressed item of RAR 5.
inline constexpr uint64_t kMethodId = 0x40305;

inline constexpr std::array<uint8_t, 8> kMarker{'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};

/// RAR writes none larger; a larger one is damage.
inline constexpr uint64_t kLargestHeader = 2 * MiB;

enum class HeaderType : uint64_t {
    Main = 1,
    File = 2,
    Service = 3,
    Encryption = 4,
    End = 5,
};

enum HeaderFlags : uint64_t {
    kHeaderHasExtra = 0x0001,
    kHeaderHasData = 0x0002,
    kHeaderSplitBefore = 0x0008, ///< The data goes on from the previous volume.
    kHeaderSplitAfter = 0x0010,  ///< And on in the next.
};

enum MainFlags : uint64_t {
    kMainVolume = 0x0001,
    kMainHasVolumeNumber = 0x0002, ///< Every volume but the first.
    kMainSolid = 0x0004,
};

enum FileFlags : uint64_t {
    kFileIsFolder = 0x0001,
    kFileHasTime = 0x0002,
    kFileHasCrc = 0x0004,
    kFileSizeUnknown = 0x0008,
};

/// The compression information of a file or service header.
struct Compression {
    static constexpr uint64_t kSolid = 0x40;

    static uint64_t Version(uint64_t info) { return info & 0x3F; }
    static uint64_t Method(uint64_t info) { return info >> 7 & 7; }
    /// The dictionary is 128 KiB shifted by it.
    static uint64_t DictionaryPower(uint64_t info) { return info >> 10 & 0x1F; }
};

enum class ExtraType : uint64_t {
    Encryption = 1,
    Hash = 2,
    Time = 3,
    Version = 4,
    Redirection = 5,
    Owner = 6,
    ServiceData = 7,
};

/// Of the main header.
inline constexpr uint64_t kExtraLocator = 1;

enum TimeFlags : uint64_t {
    kTimeIsUnix = 0x01, ///< 32-bit seconds, not 64-bit FILETIMEs.
    kTimeHasModified = 0x02,
    kTimeHasCreated = 0x04,
    kTimeHasAccessed = 0x08,
    kTimeHasNanoseconds = 0x10, ///< With Unix times.
};

enum OwnerFlags : uint64_t {
    kOwnerHasUserName = 0x01,
    kOwnerHasGroupName = 0x02,
    kOwnerHasUserId = 0x04,
    kOwnerHasGroupId = 0x08,
};

enum EncryptionFlags : uint64_t {
    kEncryptionHasCheck = 0x01,
    kEncryptionTweakedHashes = 0x02, ///< Checksums are keyed by the password; only of items.
};

inline constexpr uint64_t kHashBlake2sp = 0;
inline constexpr uint64_t kEndHasNextVolume = 0x0001;

inline constexpr std::string_view kCommentName = "CMT";

using Salt = std::array<uint8_t, 16>;
using Vector = std::array<uint8_t, 16>;
/// Eight bytes that the password gives, and the first four of their SHA-256.
using PasswordCheck = std::array<uint8_t, 12>;
using Blake2spDigest = std::array<uint8_t, 32>;

/// How some data or the later headers are encrypted.
struct Encryption {
    uint8_t kdfPower = 0; ///< PBKDF2 runs 2 to this power times.
    Salt salt{};
    Vector vector{}; ///< Not in the encryption header: each header brings its own.
    std::optional<PasswordCheck> check;
    bool tweakedHashes = false;
};

/// 100-nanosecond intervals since 1601, as FILETIMEs count.
struct Times {
    std::optional<uint64_t> modified, created, accessed;
};

struct Redirection {
    uint64_t type = 0;
    uint64_t flags = 0;
    std::string target; ///< UTF-8.
};

struct Owner {
    std::optional<std::string> user, group;
    std::optional<uint64_t> userId, groupId;
};

/// A file header, or a service header, which is laid out the same. Of the part that lies in this volume.
struct FileHeader {
    bool isService = false;
    uint64_t headerFlags = 0;
    uint64_t fileFlags = 0;
    uint64_t size = 0; ///< Of the whole item.
    uint64_t attributes = 0;
    std::optional<uint32_t> crc; ///< Of the item; in a part that is continued, of the part's data.
    uint64_t compression = 0;
    uint64_t hostSystem = 0;
    std::string name; ///< UTF-8, parts joined by '/'.

    std::optional<Encryption> encryption;
    std::optional<Blake2spDigest> blake2sp;
    Times times;
    std::optional<uint64_t> version;
    std::optional<Redirection> redirection;
    std::optional<Owner> owner;
    Bytes serviceData;

    uint64_t packedSize = 0;   ///< As the header claims it: the volume may be cut off.
    uint64_t dataPosition = 0; ///< From the start of the stream.

    bool Has(HeaderFlags flag) const { return (headerFlags & flag) != 0; }
    bool Has(FileFlags flag) const { return (fileFlags & flag) != 0; }
    bool IsStored() const { return Compression::Method(compression) == 0; }
};

/// Takes variable-length numbers and other fields off the front of a header's bytes.
class FieldReader : public ByteReader {
public:
    using ByteReader::ByteReader;

    /// Seven bits a byte, lowest first, while the highest bit is set. No more than 64 bits.
    [[nodiscard]] std::optional<uint64_t> Number();
    /// A number of bytes, then as many bytes.
    [[nodiscard]] std::optional<std::string> Text();
};

/// Appends a number as `FieldReader::Number` reads it.
void AppendNumber(Bytes& bytes, uint64_t value);

/// What every header begins with, behind its CRC-32 and size.
struct BlockStart {
    uint64_t type = 0;
    uint64_t flags = 0;
    uint64_t dataSize = 0;
    ByteView fields; ///< Those of its type.
    ByteView extra;  ///< Its extra records.
};

/// Of the bytes that the header's size counts.
std::optional<BlockStart> ParseBlockStart(ByteView header);
/// Of a file or service header.
std::optional<FileHeader> ParseFileHeader(const BlockStart& block);
/// The fields of an encryption header, or of an item's encryption record (which adds a vector).
std::optional<Encryption> ParseEncryption(FieldReader& fields, bool ofItem);

/// Calls `found(type, fields)` for each record of an extra area; false when they do not add up.
bool ForEachExtraRecord(ByteView extra, const std::function<bool(uint64_t, FieldReader&)>& found);

} // namespace NRar5
