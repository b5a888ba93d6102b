/*
 * Builds RAR 5 archives in memory and finds the headers in finished volumes. WriteRar5 packs an
 * item, or takes its data as it is, and ArchiveBuilder adds checksums, encryption and headers,
 * opening a new volume when the split asks for one. Keys, the vector count and the volumes are
 * shared by all steps of one builder, so headers and data must be added in archive order. The last
 * two functions walk a volume header by header, and can renew the checksums after its bytes were
 * changed.
 */
#include "support/rar5_writer.h"

#include "archivelib/rar/blake2sp.h"
#include "archivelib/rar/rar5_cipher.h"
#include "archivelib/rar/rar_format.h"
#include "frame/blocks.h"
#include "frame/endian.h"
#include "support/checks.h"
#include "support/rar_volumes.h"

using namespace NRar5;

namespace NTest {
namespace {

constexpr Salt kSalt{'p', 'e', 'p', 'p', 'e', 'r', 0x80, 0xFF, 's', 'a', 'l', 't', 1, 2, 3, 4};
constexpr uint64_t kSystemUnix = 1;
constexpr size_t kCrcSize = sizeof(uint32_t);
constexpr uint64_t kFileMode = 0100644;
constexpr uint64_t kFolderMode = 040755;
/// 2020-09-13 12:26:40.
constexpr uint32_t kUnixTime = 1'600'000'000;
/// A header of this flag may be passed over by a reader that does not know its kind.
constexpr uint64_t kSkipIfUnknown = 0x0004;

struct Header {
    HeaderType type;
    uint64_t flags = 0;
    Bytes fields;
    Bytes extra;
    // When absent, the field and its flag are left out; a size of 0 still writes both.
    std::optional<uint64_t> dataSize;
};

void AddRecord(Bytes& extra, ExtraType type, const Bytes& fields)
{
    Bytes record;
    AppendNumber(record, uint64_t(type));
    Append(record, fields);
    // The size counts the type and the fields but not itself: a one-byte type with three bytes of
    // fields gives 4.
    AppendNumber(extra, record.size());
    Append(extra, record);
}

/// The CRC-32, the size and the bytes that it counts.
Bytes Encoded(const Header& header)
{
    Bytes body;
    AppendNumber(body, uint64_t(header.type));
    const uint64_t flags = header.flags | (header.extra.empty() ? 0 : uint64_t{kHeaderHasExtra}) |
                           (header.dataSize ? uint64_t{kHeaderHasData} : 0);
    AppendNumber(body, flags);
    if (!header.extra.empty())
        AppendNumber(body, header.extra.size());
    if (header.dataSize)
        AppendNumber(body, *header.dataSize);
    Append(body, header.fields);
    Append(body, header.extra);
    // The CRC covers the size number too, so that number is put before the body ahead of summing.
    Bytes checked;
    AppendNumber(checked, body.size());
    Append(checked, body);
    Bytes encoded;
    Append(encoded, Le32(NRar::Checksum(checked)));
    Append(encoded, checked);
    return encoded;
}

// Keeps a reference to its options, which must outlive it.
class ArchiveBuilder {
public:
    explicit ArchiveBuilder(const Rar5Options& options) : options_(options)
    {
        // The keys must exist before the first volume begins, since its main header may already be
        // encrypted.
        if (options.password)
            Must(DeriveKeys(*options.password, kSalt, options.kdfPower, keys_));
        BeginVolume();
        if (options.comment)
            AddComment(*options.comment);
    }

    void AddItem(const Rar5Item& item, Bytes packed, uint64_t compression)
    {
        const bool isFolder = item.name.ends_with('/');
        const std::string name = item.name.substr(0, item.name.size() - isFolder);
        const bool encrypted = options_.password && !isFolder;
        Vector vector{};
        // The whole item is encrypted once, ahead of the split, so its parts form one cipher
        // stream and repeat the same vector in their headers.
        if (encrypted) {
            vector = NextVector();
            packed = Encrypted(packed, vector);
        }

        std::optional<uint32_t> crc;
        std::optional<Blake2spDigest> digest;
        if (options_.hash == Rar5Hash::Crc32) {
            crc = NRar::Checksum(item.data);
        } else {
            Blake2sp hash;
            hash.Update(item.data);
            digest = hash.Final();
        }
        SplitIntoVolumes(
            packed, room_, [&] { NextVolume(); },
            [&](const RarPart& part) {
                Header header{.type = HeaderType::File,
                              .flags = (part.splitBefore ? uint64_t{kHeaderSplitBefore} : 0) |
                                       (part.splitAfter ? uint64_t{kHeaderSplitAfter} : 0),
                              .dataSize = part.data.size()};
                // A part that is continued carries the CRC-32 of its own stored bytes. The last
                // one carries that of the unpacked data, or none for a folder or under BLAKE2sp,
                // whose digest goes into a record instead.
                const std::optional<uint32_t> partCrc = part.splitAfter
                                                            ? std::optional(NRar::Checksum(part.data))
                                                            : (isFolder ? std::nullopt : crc);
                // The checksum of a part that is continued is not keyed.
                const uint64_t size = item.statedSize.value_or(item.sizeUnknown ? 0 : item.data.size());
                header.fields =
                    FileFields(isFolder, size, item.link ? std::optional(0u) : partCrc, compression, name,
                               encrypted && !part.splitAfter, item.sizeUnknown);
                if (encrypted)
                    AddRecord(header.extra, ExtraType::Encryption, EncryptionFields(vector, true));
                if (digest && !part.splitAfter && !isFolder) {
                    Bytes fields;
                    AppendNumber(fields, kHashBlake2sp);
                    Append(fields, encrypted ? TweakedDigest(keys_, *digest) : *digest);
                    AddRecord(header.extra, ExtraType::Hash, fields);
                }
                if (item.link) {
                    Bytes fields;
                    AppendNumber(fields, item.link->first);
                    AppendNumber(fields, 0);
                    AppendNumber(fields, item.link->second.size());
                    Append(fields, item.link->second);
                    AddRecord(header.extra, ExtraType::Redirection, fields);
                }
                AddHeader(header);
                Append(volumes_.back(), part.data);
            });
    }

    std::vector<Bytes> Finish()
    {
        // Moves the volumes out, so nothing may be added afterwards.
        EndVolume(0);
        return std::move(volumes_);
    }

private:
    // `encrypted` only decides whether the CRC-32 is keyed. Without `crc`, both the field and its
    // flag are left out, and the later fields move up.
    Bytes FileFields(bool isFolder, uint64_t size, std::optional<uint32_t> crc, uint64_t compression,
                     std::string_view name, bool encrypted, bool sizeUnknown = false) const
    {
        Bytes fields;
        AppendNumber(fields, (isFolder ? uint64_t{kFileIsFolder} : 0) | kFileHasTime |
                                 (crc ? uint64_t{kFileHasCrc} : 0) |
                                 (sizeUnknown ? uint64_t{kFileSizeUnknown} : 0));
        AppendNumber(fields, size);
        AppendNumber(fields, isFolder ? uint64_t{kFolderMode} : kFileMode);
        Append(fields, Le32(kUnixTime));
        if (crc)
            Append(fields, Le32(encrypted ? TweakedCrc(keys_, *crc) : *crc));
        AppendNumber(fields, compression);
        AppendNumber(fields, kSystemUnix);
        AppendNumber(fields, name.size());
        Append(fields, name);
        return fields;
    }

    // Serves both the archive's encryption header and an item's record. Only the record holds a
    // vector, because an encrypted header has its own in front of it.
    Bytes EncryptionFields(const Vector& vector, bool ofItem) const
    {
        Bytes fields;
        AppendNumber(fields, 0);
        AppendNumber(fields,
                     uint64_t{kEncryptionHasCheck} | (ofItem ? uint64_t{kEncryptionTweakedHashes} : 0));
        fields.push_back(options_.kdfPower);
        Append(fields, kSalt);
        if (ofItem)
            Append(fields, vector);
        Append(fields, CheckOf(keys_));
        return fields;
    }

    void BeginVolume()
    {
        // Taken before the new volume is added, so it counts from 0: the first volume writes no
        // number, the second writes 1.
        const uint64_t number = volumes_.size();
        volumes_.emplace_back();
        Append(volumes_.back(), kMarker);
        // This header stays unencrypted, as a reader needs its salt and power to derive the key.
        if (options_.encryptHeaders) {
            Header encryption{.type = HeaderType::Encryption, .fields = EncryptionFields({}, false)};
            Append(volumes_.back(), Encoded(encryption));
        }
        Header main{.type = HeaderType::Main};
        const uint64_t flags = (options_.volumeSize ? uint64_t{kMainVolume} : 0) |
                               (number > 0 ? uint64_t{kMainHasVolumeNumber} : 0) |
                               (options_.solid ? uint64_t{kMainSolid} : 0);
        AppendNumber(main.fields, flags);
        if (number > 0)
            AppendNumber(main.fields, number);
        AddHeader(main);
        if (options_.unknownHeader)
            AddHeader({.type = HeaderType{16}, .flags = kSkipIfUnknown});
        // Without a volume size the room is as good as unlimited, which keeps the archive in one
        // file.
        room_ = options_.volumeSize ? options_.volumeSize : SIZE_MAX;
    }

    void EndVolume(uint64_t flags)
    {
        Header end{.type = HeaderType::End};
        AppendNumber(end.fields, flags);
        AddHeader(end);
    }

    void NextVolume()
    {
        EndVolume(kEndHasNextVolume);
        BeginVolume();
    }

    void AddComment(const std::string& text)
    {
        Bytes data(text.begin(), text.end());
        Header header{.type = HeaderType::Service};
        // A password alone leaves the comment in plain; it is encrypted only along with the
        // headers.
        const bool encrypted = options_.encryptHeaders;
        Vector vector{};
        if (encrypted) {
            vector = NextVector();
            AddRecord(header.extra, ExtraType::Encryption, EncryptionFields(vector, true));
        }
        // Size and CRC-32 describe the plain text, so they are taken before encryption pads it: 20
        // bytes stay 20 here, while `dataSize` becomes 32.
        header.fields = FileFields(false, data.size(), NRar::Checksum(data), 0, kCommentName, encrypted);
        if (encrypted)
            data = Encrypted(data, vector);
        header.dataSize = data.size();
        AddHeader(header);
        Append(volumes_.back(), data);
    }

    void AddHeader(const Header& header)
    {
        Bytes encoded = Encoded(header);
        if (options_.encryptHeaders && header.type != HeaderType::Encryption) {
            // An encrypted header follows its own vector, which is stored in plain because the
            // reader needs it first.
            const Vector vector = NextVector();
            Append(volumes_.back(), vector);
            encoded = Encrypted(encoded, vector);
        }
        Append(volumes_.back(), encoded);
    }

    Bytes Encrypted(Bytes data, const Vector& vector) const
    {
        // The cipher works on whole blocks, so the last one is filled up. The sizes stated in the
        // headers tell a reader where the real bytes end.
        data.resize(RoundUp(data.size(), kCipherBlockSize));
        Must(Encrypt(keys_, vector, data));
        return data;
    }

    Vector NextVector()
    {
        Vector vector;
        // The count runs on from one vector to the next, and the product is cut to a byte. The
        // first vector begins 37, 74, 111, and the sequence is the same for each builder.
        for (uint8_t& byte : vector)
            byte = static_cast<uint8_t>(++vectors_ * 37);
        return vector;
    }

    const Rar5Options& options_;
    Keys keys_{};
    std::vector<Bytes> volumes_;
    size_t room_ = 0;
    uint32_t vectors_ = 0;
};

} // namespace

std::vector<Rar5Item> Rar5ItemsOf(const Tree& tree, bool compressed)
{
    std::vector<Rar5Item> items;
    for (const auto& [name, data] : tree)
        items.push_back({name, data, compressed && !name.ends_with('/')});
    return items;
}

std::vector<Path> WriteRar5(const Path& path, const std::vector<Rar5Item>& items, const Rar5Options& options)
{
    ArchiveBuilder builder(options);
    std::optional<Rar5Packer> solidPacker;
    // Set by the first packed item, which must not be marked solid itself, as no stream precedes
    // it. Stored items never reach the packer and leave this alone.
    bool streamBegun = false;
    for (const Rar5Item& item : items) {
        // A link to a file in a solid archive is marked as part of the stream, as the RAR program marks it.
        if (item.link) {
            const bool isFolder = item.name.ends_with('/');
            builder.AddItem(item, {}, options.solid && streamBegun && !isFolder ? Compression::kSolid : 0);
            continue;
        }
        if (!item.compressed) {
            builder.AddItem(item, item.data, 0);
            continue;
        }
        // Without `solid`, an item gets a packer of its own with an empty history. The solid one
        // is made once, at the first packed item, and keeps the settings it had then.
        std::optional<Rar5Packer> ownPacker;
        Rar5PackSettings settings = options.pack;
        if (!options.solid)
            settings.filter = item.filter;
        Rar5Packer& packer = options.solid ? (solidPacker ? *solidPacker : solidPacker.emplace(settings))
                                           : ownPacker.emplace(settings);
        Bytes packed = packer.Pack(item.data);
        builder.AddItem(item, std::move(packed), packer.CompressionInfo(options.solid && streamBegun));
        streamBegun = true;
    }
    return WriteRarVolumes(path, builder.Finish(), options.volumeSize != 0);
}

std::vector<Rar5HeaderPlace> PlainRar5Headers(ByteView volume)
{
    std::vector<Rar5HeaderPlace> places;
    if (volume.size() < kMarker.size() || !std::ranges::equal(volume.first(kMarker.size()), kMarker))
        return places;
    for (size_t at = kMarker.size(); at + kCrcSize < volume.size();) {
        FieldReader sizeField(volume.subspan(at + kCrcSize));
        const std::optional<uint64_t> size = sizeField.Number();
        // A size that cannot be read or runs past the end stops the walk; the headers found so far
        // are still returned.
        if (!size || *size > sizeField.Rest().size())
            break;
        const ByteView body = sizeField.Rest().first(*size);
        const std::optional<BlockStart> block = ParseBlockStart(body);
        const uint64_t dataSize = block && (block->flags & kHeaderHasData) ? block->dataSize : 0;
        // Counts from the CRC to the end of the body: 4 bytes of CRC, 1 of size and a body of 20
        // make 25. A header whose start cannot be parsed is still listed, but ends the walk.
        places.push_back({at, size_t(body.data() + body.size() - (volume.data() + at)), dataSize});
        const bool more = block && block->type != uint64_t(HeaderType::Encryption) &&
                          block->type != uint64_t(HeaderType::End);
        // A data size above the whole volume cannot hold, and adding it could wrap `at` round to
        // an earlier place.
        if (!more || dataSize > volume.size())
            break;
        at += places.back().size + dataSize;
    }
    return places;
}

void ResealRar5Headers(MutableByteView volume)
{
    for (const Rar5HeaderPlace& place : PlainRar5Headers(volume)) {
        // The CRC lies outside the bytes it covers, and no size changes, so resealing one header
        // does not move the next.
        const uint32_t crc = NRar::Checksum(volume.subspan(place.offset + kCrcSize, place.size - kCrcSize));
        std::ranges::copy(BytesOf(Le32(crc)), volume.begin() + place.offset);
    }
}

} // namespace NTest
