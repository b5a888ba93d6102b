/*
 * Turns a raw disk into a DVT file and back. Building starts from a one-sector header, adds runs
 * for version 0 or a table and blocks for the others, and seals the checksum last; reading checks
 * the seal first and then takes the matching path. With a password, a key derived from it ciphers
 * the header, and a master key inside the header ciphers the table and the blocks. Runs and table
 * entries count positions in sectors of 512 bytes.
 */
#include "support/dvt_images.h"

#include "frame/blocks.h"
#include "frame/endian.h"
#include "platform/text.h"
#include "support/openssl.h"

#include <zlib.h>

#include <numeric>

namespace NTest {
namespace {

using enum Ciphering;

constexpr size_t kSector = 512;
constexpr size_t kRunEntrySize = 12;
constexpr uint32_t kUnwritten = 0xFFFFFFFF;
// The cipher's unit number for the header, the highest there is. Blocks use their sector on the
// disk, and a table of n sectors starts n below this value.
constexpr uint64_t kHeaderUnit = ~uint64_t{0};
constexpr size_t kKeySize = 64;
constexpr size_t kMasterKey = kDvtKeyRecord + 16;

// Grows `bytes` when the data reaches past its end, and never shrinks it. Growing can move the
// storage, so `data` must not point into `bytes`.
void Place(Bytes& bytes, size_t offset, ByteView data)
{
    bytes.resize(std::max(bytes.size(), offset + data.size()));
    std::copy_n(data.data(), data.size(), bytes.data() + offset);
}

uint32_t ZlibCrc(ByteView data)
{
    return static_cast<uint32_t>(crc32_z(0, data.data(), data.size()));
}

/// Without a key, the data as it is.
Bytes Ciphered(Ciphering direction, ByteView key, Bytes data, uint64_t unit)
{
    return key.empty() ? data : OpenSslXts(direction, key, data, unit);
}

// Ciphers bytes 16 to 32 and 96 to 512 in place. The version, flags and checksum before them stay
// readable, and so does the salt from 32 to 96, without which the key could not be derived for
// decrypting.
void CipherHeader(Ciphering direction, Bytes& file, std::string_view password)
{
    const Bytes key = OpenSslPbkdf2(password, Slice(file, kDvtSalt, kDvtKeyRecord - kDvtSalt));
    for (const auto& [begin, end] :
         {std::pair<size_t, size_t>{kDvtBlockBytes, kDvtSalt}, {kDvtKeyRecord, kSector}})
        Place(file, begin, OpenSslXts(direction, key, Slice(file, begin, end - begin), kHeaderUnit));
}

/// What the key record must begin with.
Bytes KeyCheckOf(ByteView masterKey)
{
    Bytes check = ToBytes("DVTK");
    Append(check, Le32(ZlibCrc(masterKey)));
    Append(check, Le64(0));
    return check;
}

size_t TableSectors(size_t diskSize, size_t blockBytes)
{
    return DivideRoundingUp(diskSize / blockBytes, kSector / sizeof(uint32_t));
}

std::vector<size_t> UsedBlocksLastFirst(ByteView disk, size_t blockBytes)
{
    std::vector<size_t> offsets;
    for (size_t offset = 0; offset < disk.size(); offset += blockBytes) {
        if (!IsAllZeros(Slice(disk, offset, blockBytes)))
            offsets.insert(offsets.begin(), offset);
    }
    return offsets;
}

void AddRuns(Bytes& file, const DvtShape& shape, ByteView disk)
{
    const auto offsets = UsedBlocksLastFirst(disk, shape.blockBytes);
    // One entry more than there are runs stays all zeros, and its zero length ends the table.
    // Three runs take 64 + 4 * 12 = 112 bytes, so the header is one sector.
    file.resize(RoundUp(kDvtRunTable + (offsets.size() + 1) * kRunEntrySize, kSector));
    SetField(file, kDvtHeaderSectors, file.size() / kSector);
    size_t entry = kDvtRunTable;
    for (const size_t offset : offsets) {
        const Bytes run = Slice(disk, offset, shape.blockBytes);
        // Disk position, length and file position. The file's size is taken before the run is
        // appended, so it is where the run will start: 4096 bytes from disk offset 8192, put
        // behind a one-sector header, give 16, 8 and 1.
        for (const size_t bytes : {offset, run.size(), file.size()})
            SetField(file, std::exchange(entry, entry + sizeof(uint32_t)), bytes / kSector);
        Append(file, run);
    }
    SetField(file, kDvtFileSectors, file.size() / kSector);
}

void AddBlocks(Bytes& file, const DvtShape& shape, ByteView disk)
{
    SetField(file, kDvtBlockBytes, shape.blockBytes);
    SetField(file, kDvtTableOffset, shape.tableOffset);
    Bytes key;
    if (!shape.password.empty()) {
        SetField(file, kDvtFlags, 1);
        // The random bytes cover the salt and the key record at once. The master key is copied out
        // while it is still plain, since `CipherHeader` overwrites it; the fields ciphered with
        // it, the disk's size among them, must be set by then.
        Place(file, kDvtSalt, RandomBytes(kSector - kDvtSalt));
        key = Slice(file, kMasterKey, kKeySize);
        Place(file, kDvtKeyRecord, KeyCheckOf(key));
        CipherHeader(Encrypt, file, shape.password);
    }

    const size_t tableSectors = TableSectors(disk.size(), shape.blockBytes);
    Bytes table(tableSectors * kSector, 0xFF);
    // Blocks are appended at the file's current end, so the room for the table is reserved first.
    // The gap before the table counts in whole blocks: with a table at 1024 and blocks of 4096,
    // the 512 bytes between become 4096.
    file.resize(kSector + table.size() + RoundUp(shape.tableOffset - kSector, shape.blockBytes));
    for (const size_t offset : UsedBlocksLastFirst(disk, shape.blockBytes)) {
        Bytes block = Slice(disk, offset, shape.blockBytes);
        block.resize(shape.blockBytes);
        SetField(table, offset / shape.blockBytes * sizeof(uint32_t), file.size() / kSector);
        Append(file, Ciphered(Encrypt, key, block, offset / kSector));
    }
    Place(file, shape.tableOffset, Ciphered(Encrypt, key, table, kHeaderUnit - tableSectors));
}

Bytes DiskInRuns(ByteView file)
{
    const auto bytesAt = [&](size_t field) { return GetField(file, field) * kSector; };
    Bytes disk(bytesAt(kDvtDiskSectors));
    for (size_t entry = kDvtRunTable; bytesAt(entry + 4) != 0; entry += kRunEntrySize)
        Place(disk, bytesAt(entry), SliceAt(file, bytesAt(entry + 8), bytesAt(entry + 4)).value());
    return disk;
}

Bytes DiskInBlocks(ByteView file, Bytes header, std::string_view password)
{
    Bytes key;
    if (GetField(header, kDvtVersion) == 2 && GetField(header, kDvtFlags) == 1) {
        // The disk's size, the block size and the table's offset lie in the ciphered part, so they
        // can be read only after this.
        CipherHeader(Decrypt, header, password);
        key = Slice(header, kMasterKey, kKeySize);
        if (Slice(header, kDvtKeyRecord, kMasterKey - kDvtKeyRecord) != KeyCheckOf(key))
            throw std::runtime_error("not the password of this DVT file");
    }
    const size_t diskSize = GetField(header, kDvtDiskSectors) * kSector;
    const size_t blockBytes = GetField(header, kDvtBlockBytes);
    const size_t tableSectors = TableSectors(diskSize, blockBytes);
    const Bytes table =
        Ciphered(Decrypt, key, Slice(file, GetField(header, kDvtTableOffset), tableSectors * kSector),
                 kHeaderUnit - tableSectors);

    Bytes disk;
    for (size_t block = 0; block < table.size() / sizeof(uint32_t); ++block) {
        const size_t offset = block * blockBytes;
        if (const uint32_t entry = GetField(table, block * sizeof(uint32_t)); entry != kUnwritten)
            Place(disk, offset,
                  Ciphered(Decrypt, key, Slice(file, entry * kSector, blockBytes), offset / kSector));
    }
    // Cuts the padding of a partial last block, or adds the zeros of unwritten blocks at the end.
    disk.resize(diskSize);
    return disk;
}

} // namespace

Bytes BuildDvt(const DvtShape& shape, ByteView disk)
{
    Bytes file{0x72, 0x03, 0x12, 0x05};
    file.resize(kSector);
    SetField(file, kDvtVersion, shape.version);
    SetField(file, kDvtDiskSectors, disk.size() / kSector);
    (shape.version == 0 ? AddRuns : AddBlocks)(file, shape, disk);
    // Comes after every other change, because the checksum covers the header as stored, ciphered
    // parts included.
    SealDvt(file);
    return file;
}

Bytes DiskInDvt(ByteView file, std::string_view password)
{
    Bytes header = Slice(file, 0, kSector);
    // A wrong checksum makes the resealed copy differ from the file. Version 0 has none, so its
    // copy stays unchanged and passes.
    SealDvt(header);
    if (header != Slice(file, 0, kSector) || file.size() % kSector != 0)
        throw std::runtime_error("not a sound DVT file");
    return GetField(file, kDvtVersion) == 0 ? DiskInRuns(file) : DiskInBlocks(file, header, password);
}

uint32_t GetField(ByteView bytes, size_t offset)
{
    return RecordAt<Le32>(bytes, offset).value();
}

void SetField(Bytes& bytes, size_t offset, uint32_t value)
{
    Place(bytes, offset, BytesOf(Le32(value)));
}

void SealDvt(Bytes& file)
{
    // This is a view of the file and not a copy, so the checksum field has to be zeroed before the
    // sum is taken; otherwise the old value would count in the new one.
    const ByteView header = std::span(file).first(kSector);
    if (GetField(file, kDvtVersion) == 1) {
        SetField(file, kDvtByteSum, 0);
        SetField(file, kDvtByteSum, std::accumulate(header.begin(), header.end(), 0u));
    } else if (GetField(file, kDvtVersion) == 2) {
        SetField(file, kDvtCrc, 0);
        SetField(file, kDvtCrc, ZlibCrc(header));
    }
}

ComPtr<UpdateHost> DvtCreator(const Path& path, uint64_t size, uint32_t fsType,
                              std::optional<String> password)
{
    auto host = MakeObject<UpdateHost>(path);
    host->diskSize = size;
    host->diskFileSystem = fsType;
    host->password = std::move(password);
    return host;
}

ComPtr<MountHost> HostWithPassword(std::string_view password)
{
    auto host = WritingHost();
    host->password.text = NPlatform::FromUtf8(password);
    return host;
}

} // namespace NTest
