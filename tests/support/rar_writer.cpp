/*
 * Builds RAR archives from items, with optional solid streams, comments, encryption and volumes.
 * WriteRar has all items packed first, since solid ones share a stream, and then hands them to
 * ArchiveBuilder in the same order. The builder encrypts an item as a whole, cuts it to the room
 * in each volume, and puts a sealed header before each part. The volume being filled is always the
 * last in volumes_, and room_ tells how much item data it still takes.
 */
#include "support/rar_writer.h"

#include "archivelib/rar/rar_cipher.h"
#include "frame/blocks.h"
#include "support/checks.h"
#include "support/rar_volumes.h"

using namespace NRar;

namespace NTest {
namespace {

// Goes with every encrypted header and item, so that deriving the key once is enough.
constexpr Salt kSalt{'p', 'e', 'p', 'p', 'e', 'r', 0x80, 0xFF};
constexpr uint8_t kSystemWindows = 2;
constexpr uint8_t kSystemUnix = 3;
constexpr uint8_t kMethodNormal = 0x33;
constexpr uint16_t kFileWindow4MiB = 0x00C0;
constexpr uint16_t kFileNameIsUtf8 = 0x0200;
/// 2020-09-13 12:26:40.
constexpr uint32_t kDosTime = 0x512D6354;

/// Fills in the size of a header, and the checksum of its first `checked` bytes or of all.
Bytes Sealed(Bytes header, std::optional<size_t> checked = {})
{
    BlockRecord block = *RecordAt<BlockRecord>(header);
    block.headerSize = static_cast<uint16_t>(header.size());
    std::ranges::copy(BytesOf(block), header.begin());
    // The size has to be in the header by now, as the checksum covers it. The checksum skips its
    // own two bytes at the front.
    block.checksum =
        ShortChecksum(ByteView(header).first(checked.value_or(header.size())).subspan(sizeof(Le16)));
    std::ranges::copy(BytesOf(block), header.begin());
    return header;
}

Bytes Joined(const auto&... parts)
{
    Bytes bytes;
    (Append(bytes, parts), ...);
    return bytes;
}

uint8_t MethodByte(RarMethod method)
{
    // LZ and PPMd share one value, because each block in the stream tells its own kind.
    return method == RarMethod::Stored ? kMethodStored : kMethodNormal;
}

RarItem ItemOf(const RarComment& comment)
{
    return {"", comment.text, comment.method};
}

Bytes Packed(const RarComment& comment)
{
    return PackRarItems(std::array{ItemOf(comment)}, false).front();
}

class ArchiveBuilder {
public:
    explicit ArchiveBuilder(const RarOptions& options) : options_(options)
    {
        // Has to come before the comment block, which is encrypted when the headers are.
        if (options.password)
            Must(DeriveKey(*options.password, kSalt, key_));
        BeginVolume();
        if (options.comment && !options.comment->oldLayout)
            AddCommentBlock(*options.comment);
    }

    void AddItem(const RarItem& item, Bytes packed)
    {
        const bool isFolder = item.name.ends_with('/');
        std::string name = item.name.substr(0, item.name.size() - isFolder);
        std::ranges::replace(name, '/', '\\');
        const bool encrypted = options_.password && !isFolder;
        // A folder is told by having all the window bits set. An item counts as solid only after
        // an earlier one has begun the stream, so streamBegun_ changes after this.
        const int flags = kFileNameIsUtf8 | (isFolder ? uint16_t{kFileWindowMask} : kFileWindow4MiB) |
                          (options_.solid && streamBegun_ ? kFileSolid : 0) |
                          (encrypted ? kFileEncrypted | kFileHasSalt : 0);
        streamBegun_ |= item.method != RarMethod::Stored;
        if (encrypted)
            packed = Encrypted(packed);

        FileRecord record = RecordOf(item);
        record.attributes = isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
        if (item.unixMode) {
            record.system = kSystemUnix;
            record.attributes = *item.unixMode;
        }
        // NextVolume sets room_ anew through BeginVolume while the split is going on, which works
        // because the split holds it by reference. A folder still gets one part, with no data.
        SplitIntoVolumes(
            packed, room_, [&] { NextVolume(); },
            [&](const RarPart& part) {
                FileRecord partRecord = record;
                // A part that goes on in the next volume has the checksum of its own packed bytes,
                // encrypted if the item is. The last part keeps the one from RecordOf, over the
                // contents after the filters.
                if (part.splitAfter)
                    partRecord.crc = Checksum(part.data);
                AddFileBlock(partRecord,
                             flags | (part.splitBefore ? kFileSplitBefore : 0) |
                                 (part.splitAfter ? kFileSplitAfter : 0),
                             name, part.data);
            });
    }

    std::vector<Bytes> Finish()
    {
        EndVolume(0);
        return std::move(volumes_);
    }

private:
    static FileRecord RecordOf(const RarItem& item)
    {
        return {.block = {.type = BlockType::File},
                .size = static_cast<uint32_t>(item.data.size()),
                .system = kSystemWindows,
                .crc = Checksum(ContentsOf(item)),
                .dosTime = kDosTime,
                .version = item.version,
                .method = MethodByte(item.method)};
    }

    static Bytes OldCommentBlock(const RarComment& comment)
    {
        const OldCommentRecord record{.block = {.type = BlockType::OldComment},
                                      .size = static_cast<uint16_t>(comment.text.size()),
                                      .version = kVersion29,
                                      .method = MethodByte(comment.method),
                                      .textChecksum = ShortChecksum(comment.text)};
        // The size in the header takes in the packed text, but the checksum stops at the record:
        // the text has a checksum of its own.
        return Sealed(Joined(record, Packed(comment)), sizeof record);
    }

    void BeginVolume()
    {
        const bool isFirst = volumes_.empty();
        const bool hasComment = isFirst && options_.comment && options_.comment->oldLayout;
        const int volumeFlags = kMainVolume | kMainPartNumbering | (isFirst ? kMainFirstVolume : 0);
        const int flags = (options_.volumeSize ? volumeFlags : 0) | (options_.solid ? kMainSolid : 0) |
                          (options_.encryptHeaders ? kMainEncryptedHeaders : 0) |
                          (hasComment ? kMainHasOldComment : 0);
        const MainRecord record{.block = {.type = BlockType::Main, .flags = static_cast<uint16_t>(flags)}};
        const Bytes comment = hasComment ? OldCommentBlock(*options_.comment) : Bytes();
        // The old comment lies inside the main header, so it counts in the size but not in the
        // checksum. This header is never encrypted, as its flags tell whether the later ones are.
        volumes_.push_back(Joined(kMarker, Sealed(Joined(record, comment), sizeof record)));
        // Headers are not taken off the room, so a volume file comes out larger than volumeSize.
        // Without volumes the room is too large to run out.
        room_ = options_.volumeSize ? options_.volumeSize : SIZE_MAX;
    }

    void EndVolume(uint16_t flags) { AddHeader(Joined(BlockRecord{.type = BlockType::End, .flags = flags})); }

    void NextVolume()
    {
        EndVolume(kEndHasNextVolume);
        BeginVolume();
    }

    void AddCommentBlock(const RarComment& comment)
    {
        FileRecord record = RecordOf(ItemOf(comment));
        record.block.type = BlockType::SubBlock;
        record.attributes = comment.isUtf16 ? kCommentIsUtf16 : 0;
        const Bytes packed = Packed(comment);
        // The comment follows the headers: a password for the items alone leaves it readable.
        if (options_.encryptHeaders)
            AddFileBlock(record, kFileEncrypted | kFileHasSalt, kCommentName, Encrypted(packed));
        else
            AddFileBlock(record, 0, kCommentName, packed);
    }

    void AddFileBlock(FileRecord record, int flags, std::string_view name, ByteView data)
    {
        record.block.flags = static_cast<uint16_t>(flags | kBlockHasData);
        record.packedSize = static_cast<uint32_t>(data.size());
        record.nameSize = static_cast<uint16_t>(name.size());
        AddHeader(Joined(record, name, flags & kFileHasSalt ? ByteView(kSalt) : ByteView()));
        Append(volumes_.back(), data);
    }

    void AddHeader(const Bytes& header)
    {
        // Sealing comes first, so the size and the checksum are those of the plain header without
        // its padding. The salt stays in the clear before it, since the key depends on it.
        const Bytes sealed = Sealed(header);
        Append(volumes_.back(), options_.encryptHeaders ? Joined(kSalt, Encrypted(sealed)) : sealed);
    }

    Bytes Encrypted(Bytes data) const
    {
        // Pads with zeros to whole cipher blocks: if these have 16 bytes, 20 bytes become 32. Each
        // call starts again from the first vector, so every header and item can be decrypted
        // alone.
        data.resize(RoundUp(data.size(), kCipherBlockSize));
        Must(CipherCbc(key_.key, key_.firstVector, data, true));
        return data;
    }

    const RarOptions& options_;
    CipherKey key_{};
    std::vector<Bytes> volumes_;
    size_t room_ = 0;
    bool streamBegun_ = false;
};

} // namespace

std::vector<RarItem> RarItemsOf(const Tree& tree, RarMethod method)
{
    std::vector<RarItem> items;
    // Folders have nothing to compress, and as stored items they stay out of a solid stream.
    for (const auto& [name, data] : tree)
        items.push_back({name, data, name.ends_with('/') ? RarMethod::Stored : method});
    return items;
}

std::vector<Path> WriteRar(const Path& path, const std::vector<RarItem>& items, const RarOptions& options)
{
    ArchiveBuilder builder(options);
    std::vector<Bytes> packed = PackRarItems(items, options.solid, options.ppm);
    for (size_t index = 0; index < items.size(); ++index)
        builder.AddItem(items[index], std::move(packed[index]));
    // A volume size gives numbered names even when everything fits in one volume.
    return WriteRarVolumes(path, builder.Finish(), options.volumeSize != 0);
}

} // namespace NTest
