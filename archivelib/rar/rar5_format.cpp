/*
 * Parses the bytes of RAR 5 headers into structures and writes variable-length numbers.
 * `ParseBlockStart` splits a header into the fields of its type and its extra area;
 * `ParseFileHeader` then reads the fields and passes the extra records through
 * `ForEachExtraRecord` to `ReadExtraRecord`. Fields come off the front of a `FieldReader`, so the
 * order of the reads is the layout of the format. One field that is missing or cut short fails the
 * whole header.
 */
#include "archivelib/rar/rar5_format.h"

#include "frame/endian.h"

namespace NRar5 {
namespace {

constexpr unsigned kBitsPerByte = 7;
constexpr uint8_t kMore = 0x80;
constexpr uint64_t kUnixEpoch = 11'644'473'600; ///< In seconds since 1601.
constexpr uint64_t kTicksPerSecond = 10'000'000;
constexpr uint64_t kNanosecondsPerTick = 100;

template <class T>
std::optional<T> Take(FieldReader& fields)
{
    return fields.Take<T>();
}

bool ReadTimes(FieldReader& fields, Times& times)
{
    const auto flags = fields.Number();
    if (!flags)
        return false;
    const bool unix = *flags & kTimeIsUnix;
    std::optional<uint64_t>* const kinds[] = {&times.modified, &times.created, &times.accessed};
    const uint64_t kindFlags[] = {kTimeHasModified, kTimeHasCreated, kTimeHasAccessed};
    for (size_t at = 0; at < std::size(kinds); ++at) {
        if (!(*flags & kindFlags[at]))
            continue;
        std::optional<uint64_t> value;
        if (unix) {
            // The epoch is added in 64 bits, before scaling: 0 seconds becomes
            // 116,444,736,000,000,000 ticks.
            if (const auto seconds = Take<Le32>(fields))
                value = (*seconds + kUnixEpoch) * kTicksPerSecond;
        } else if (const auto ticks = Take<Le64>(fields)) {
            value = *ticks;
        }
        if (!value)
            return false;
        *kinds[at] = *value;
    }
    // The nanoseconds follow after all the times, in the same order, hence a second pass. The
    // first pass has set each flagged time, so there is a value to add to. 250 nanoseconds add 2
    // ticks; the remainder is dropped.
    if (unix && (*flags & kTimeHasNanoseconds)) {
        for (size_t at = 0; at < std::size(kinds); ++at) {
            if (!(*flags & kindFlags[at]))
                continue;
            const auto nanoseconds = Take<Le32>(fields);
            if (!nanoseconds)
                return false;
            **kinds[at] += *nanoseconds / kNanosecondsPerTick;
        }
    }
    return true;
}

bool ReadOwner(FieldReader& fields, Owner& owner)
{
    const auto flags = fields.Number();
    if (!flags)
        return false;
    if (*flags & kOwnerHasUserName && !(owner.user = fields.Text()))
        return false;
    if (*flags & kOwnerHasGroupName && !(owner.group = fields.Text()))
        return false;
    // The test is whether the optional holds a number, not whether the number is nonzero, so an ID
    // of 0 passes.
    if (*flags & kOwnerHasUserId && !(owner.userId = fields.Number()))
        return false;
    return !(*flags & kOwnerHasGroupId) || (owner.groupId = fields.Number());
}

bool ReadRedirection(FieldReader& fields, Redirection& redirection)
{
    const auto type = fields.Number();
    const auto flags = type ? fields.Number() : std::nullopt;
    auto target = flags ? fields.Text() : std::nullopt;
    // Each read above runs only if the one before it succeeded, so a target implies a type and
    // flags. The other parsers here chain their reads in the same way.
    if (!target)
        return false;
    redirection = {*type, *flags, std::move(*target)};
    return true;
}

bool ReadExtraRecord(uint64_t type, FieldReader& fields, FileHeader& header)
{
    switch (static_cast<ExtraType>(type)) {
    // An encryption record that cannot be parsed, even for its unknown version, fails the header;
    // the item does not pass for an unencrypted one.
    case ExtraType::Encryption: return (header.encryption = ParseEncryption(fields, true)).has_value();
    case ExtraType::Hash: {
        const auto kind = fields.Number();
        if (!kind)
            return false;
        // A hash of a later kind is not ours to check.
        if (*kind == kHashBlake2sp && !(header.blake2sp = Take<Blake2spDigest>(fields)))
            return false;
        return true;
    }
    case ExtraType::Time: return ReadTimes(fields, header.times);
    case ExtraType::Version: {
        // The flags are read only to reach the number behind them.
        const auto flags = fields.Number();
        return flags && (header.version = fields.Number());
    }
    case ExtraType::Redirection: return ReadRedirection(fields, header.redirection.emplace());
    case ExtraType::Owner: return ReadOwner(fields, header.owner.emplace());
    case ExtraType::ServiceData: Append(header.serviceData, fields.Rest()); return true;
    }
    // Records of later versions are skipped.
    return true;
}

} // namespace

std::optional<uint64_t> FieldReader::Number()
{
    uint64_t value = 0;
    for (unsigned shift = 0; shift < 64; shift += kBitsPerByte) {
        const auto byte = Take<uint8_t>();
        if (!byte)
            return std::nullopt;
        const uint64_t bits = *byte & ~kMore;
        // Only the tenth byte, at shift 63, can fail this: it has room for a single bit. The test
        // of `shift` avoids a shift by 64, which is undefined.
        if (shift > 0 && bits >> (64 - shift) != 0)
            return std::nullopt;
        // The bytes AC 02 give 44, then 2 << 7, together 300. Padding is accepted: 80 00 reads as
        // 0.
        value |= bits << shift;
        if (!(*byte & kMore))
            return value;
    }
    // The tenth byte still asked for another.
    return std::nullopt;
}

std::optional<std::string> FieldReader::Text()
{
    const auto size = Number();
    const auto bytes = size ? Take(*size) : std::nullopt;
    return bytes ? std::optional(std::string(TextOf(*bytes))) : std::nullopt;
}

void AppendNumber(Bytes& bytes, uint64_t value)
{
    // The cast keeps the low eight bits, and the flag covers the eighth, which the next byte
    // carries again. 300 becomes AC 02; 0 still writes one byte.
    for (; value >= kMore; value >>= kBitsPerByte)
        bytes.push_back(static_cast<uint8_t>(value | kMore));
    bytes.push_back(static_cast<uint8_t>(value));
}

std::optional<BlockStart> ParseBlockStart(ByteView header)
{
    FieldReader reader(header);
    BlockStart block;
    const auto type = reader.Number();
    const auto flags = type ? reader.Number() : std::nullopt;
    if (!flags)
        return std::nullopt;
    block.type = *type;
    block.flags = *flags;
    uint64_t extraSize = 0;
    if (*flags & kHeaderHasExtra) {
        const auto size = reader.Number();
        if (!size)
            return std::nullopt;
        extraSize = *size;
    }
    if (*flags & kHeaderHasData) {
        const auto size = reader.Number();
        if (!size)
            return std::nullopt;
        block.dataSize = *size;
    }
    // Must come before the subtraction below, which would wrap around for an extra area larger
    // than what is left.
    if (extraSize > reader.Rest().size())
        return std::nullopt;
    // The extra area is the tail. With 50 bytes left and an extra size of 20, the fields get 30.
    // Both are views into `header`, whose bytes must outlive the block.
    block.fields = reader.Rest().first(reader.Rest().size() - extraSize);
    block.extra = reader.Rest().last(extraSize);
    return block;
}

bool ForEachExtraRecord(ByteView extra, const std::function<bool(uint64_t, FieldReader&)>& found)
{
    FieldReader records(extra);
    while (!records.AtEnd()) {
        const auto size = records.Number();
        const auto record = size ? records.Take(*size) : std::nullopt;
        if (!record)
            return false;
        // The size counts the type as well, so a record of size 0 fails. Whatever `found` leaves
        // unread is skipped, because the next record starts where the size says.
        FieldReader fields(*record);
        const auto type = fields.Number();
        if (!type || !found(*type, fields))
            return false;
    }
    return true;
}

std::optional<Encryption> ParseEncryption(FieldReader& fields, bool ofItem)
{
    constexpr uint64_t kAes256 = 0;
    const auto version = fields.Number();
    const auto flags = version ? fields.Number() : std::nullopt;
    const auto power = flags ? fields.Take<uint8_t>() : std::nullopt;
    const auto salt = power ? fields.Take<Salt>() : std::nullopt;
    if (!salt || *version != kAes256)
        return std::nullopt;
    Encryption encryption{
        .kdfPower = *power, .salt = *salt, .tweakedHashes = ofItem && (*flags & kEncryptionTweakedHashes)};
    if (ofItem) {
        // An item's vector lies between the salt and the check value, so it has to be taken before
        // the check.
        const auto vector = fields.Take<Vector>();
        if (!vector)
            return std::nullopt;
        encryption.vector = *vector;
    }
    if (*flags & kEncryptionHasCheck && !(encryption.check = fields.Take<PasswordCheck>()))
        return std::nullopt;
    return encryption;
}

std::optional<FileHeader> ParseFileHeader(const BlockStart& block)
{
    FieldReader fields(block.fields);
    FileHeader header{.isService = block.type == uint64_t(HeaderType::Service),
                      .headerFlags = block.flags,
                      .packedSize = block.dataSize};
    const auto fileFlags = fields.Number();
    const auto size = fileFlags ? fields.Number() : std::nullopt;
    const auto attributes = size ? fields.Number() : std::nullopt;
    if (!attributes)
        return std::nullopt;
    header.fileFlags = *fileFlags;
    header.size = *size;
    header.attributes = *attributes;
    // `Has` picks the flag word by the enum's type, as file and header flags share values. It
    // reads `header.fileFlags`, which must be set by now.
    if (header.Has(kFileHasTime)) {
        const auto time = fields.Take<Le32>();
        if (!time)
            return std::nullopt;
        header.times.modified = (*time + kUnixEpoch) * kTicksPerSecond;
    }
    if (header.Has(kFileHasCrc)) {
        const auto crc = fields.Take<Le32>();
        if (!crc)
            return std::nullopt;
        header.crc = *crc;
    }
    const auto compression = fields.Number();
    const auto system = compression ? fields.Number() : std::nullopt;
    auto name = system ? fields.Text() : std::nullopt;
    if (!name)
        return std::nullopt;
    header.compression = *compression;
    header.hostSystem = *system;
    header.name = std::move(*name);
    // Runs after the plain fields, so a modification time in a time record replaces the one in
    // seconds taken above.
    const bool recordsHold = ForEachExtraRecord(block.extra, [&](uint64_t type, FieldReader& record) {
        return ReadExtraRecord(type, record, header);
    });
    return recordsHold ? std::optional(std::move(header)) : std::nullopt;
}

} // namespace NRar5
