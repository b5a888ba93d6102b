#include "support/archives.h"

#include "frame/endian.h"
#include "platform/text.h"
#include "support/programs.h"

#include <zlib.h>

using namespace NDVModule;

namespace NTest {
namespace {

constexpr ArchiveRecipe kRecipes[] = {
    {"ZipStored", ".zip", R"(zip -qr -0 "$out" .)"},
    {"ZipDeflated", ".zip", R"(zip -qr -9 "$out" .)"},
    {"ZipDeflate64", ".zip", R"(7z a -tzip -mm=Deflate64 "$out" .)"},
    {"ZipBzip2", ".zip", R"(zip -qr -Z bzip2 "$out" .)"},
    {"Zip64", ".zip", R"(zip -qr -fz "$out" .)"},
    {"ZipStreamed", ".zip", R"(zip -qr - . | cat > "$out")"},
    {"ZipEncrypted", ".zip", R"(zip -qr -P "$password" "$out" .)"},
    {"ZipSplit", ".zip", R"(zip -qr -s 64k "$out" .)"},
    {"ZipInVolumes", ".zip", R"(7z a -tzip -v30k "$out" .)"},
    {"ZipBehindScript", ".sh", R"((echo '#!/bin/sh'; zip -qr - .) | cat > "$out" && zip -qA "$out")"},
    {"ZipBehindProgram", ".exe", R"(zip -qr ../plain.zip . && cat /bin/ls ../plain.zip > "$out")"},
    {"SevenZip", ".7z", R"(7z a -mx=1 -ms=off "$out" .)"},
    {"SevenZipSolid", ".7z", R"(7z a -mx=1 -ms=on "$out" .)"},
    {"SevenZipEncrypted", ".7z", R"(7z a -mx=1 -p"$password" "$out" .)"},
    {"SevenZipEncryptedHeaders", ".7z", R"(7z a -mx=1 -mhe -p"$password" "$out" .)"},
    {"SevenZipInVolumes", ".7z", R"(7z a -mx=1 -v30k "$out" .)"},
    {"SevenZipBehindProgram", ".exe", R"(7z a -mx=1 -sfx "$out" .)"},
    {"Tar", ".tar", R"(tar cf "$out" -b 1 -- *)"},
    {"Wim", ".wim", R"(wimcapture . "$out")"},
    {"WimStored", ".wim", R"(wimcapture . "$out" --compress=none)"},
};

constexpr uint16_t kZipDeflate = 8;

/// What the local header and the central directory both say.
struct ZipEntryFields {
    Le16 versionNeeded = 20;
    Le16 flags = 0;
    Le16 method;
    Le32 dosTime = 0x51210000;
    Le32 crc;
    Le32 packedSize;
    Le32 size;
    Le16 nameLength;
    Le16 extraLength = 0;
};

struct ZipLocalHeader {
    Le32 signature = 0x04034B50;
    ZipEntryFields fields;
};
static_assert(sizeof(ZipLocalHeader) == 30);

struct ZipDirectoryHeader {
    Le32 signature = 0x02014B50;
    Le16 versionMadeBy = 20;
    ZipEntryFields fields;
    Le16 commentLength = 0;
    Le16 disk = 0;
    Le16 internalAttributes = 0;
    Le32 attributes;
    Le32 offset;
};
static_assert(sizeof(ZipDirectoryHeader) == 46);

struct ZipEndRecord {
    Le32 signature = 0x06054B50;
    Le32 disks = 0;
    Le16 entriesOnDisk;
    Le16 entries;
    Le32 directorySize;
    Le32 directoryOffset;
    Le16 commentLength;
};
static_assert(sizeof(ZipEndRecord) == 22);

} // namespace

std::span<const ArchiveRecipe> ArchiveRecipes()
{
    return kRecipes;
}

Path MakeArchive(std::string_view recipeName, const Path& folder, const Tree& tree)
{
    const auto* recipe = std::ranges::find(kRecipes, recipeName, &ArchiveRecipe::name);
    if (recipe == std::end(kRecipes))
        throw std::runtime_error("there is no such recipe");
    const TempFolder scratch;
    const Path out = folder / (std::string(recipe->name) += recipe->extension);
    MustRun({"env", "out=" + out.string(), "password=" + NPlatform::ToUtf8(kArchivePassword), "sh", "-c",
             std::string(recipe->script)},
            {.folder = WriteTree(scratch / "items", tree)});
    return exists(out) ? out : Path(out) += ".001";
}

Tree SampleTree()
{
    return {{"empty", {}},
            {"empty folder/", {}},
            {"note.txt", ToBytes("a few words")},
            {"süb/", {}},
            {"süb/deeper/", {}},
            {"süb/deeper/text", CompressibleBytes(200'000)},
            {"süb/日本😀.bin", RandomBytes(70'000)}};
}

ZipEntry ZipEntry::Stored(std::string name, ByteView data)
{
    return {.name = std::move(name),
            .packed = {data.begin(), data.end()},
            .size = static_cast<uint32_t>(data.size()),
            .crc = static_cast<uint32_t>(crc32_z(0, data.data(), data.size()))};
}

ZipEntry ZipEntry::Deflated(std::string name, ByteView data)
{
    constexpr size_t kZlibHeader = 2;
    constexpr size_t kZlibTrailer = 4;

    uLongf size = compressBound(data.size());
    Bytes wrapped(size);
    if (compress2(wrapped.data(), &size, data.data(), data.size(), Z_BEST_SPEED) != Z_OK)
        throw std::runtime_error("zlib cannot compress");
    ZipEntry entry = Stored(std::move(name), data);
    entry.method = kZipDeflate;
    entry.packed = Slice(wrapped, kZlibHeader, size - kZlibHeader - kZlibTrailer);
    return entry;
}

Bytes BuildZip(const std::vector<ZipEntry>& entries, std::string_view comment)
{
    Bytes file;
    Bytes directory;
    for (const ZipEntry& entry : entries) {
        const ZipEntryFields fields{.method = entry.method,
                                    .crc = entry.crc,
                                    .packedSize = entry.packed.size(),
                                    .size = entry.size,
                                    .nameLength = entry.name.size()};
        Append(directory,
               ZipDirectoryHeader{.fields = fields, .attributes = entry.attributes, .offset = file.size()});
        Append(directory, entry.name);
        Append(file, ZipLocalHeader{.fields = fields});
        Append(file, entry.name);
        Append(file, entry.packed);
    }
    const ZipEndRecord end{.entriesOnDisk = entries.size(),
                           .entries = entries.size(),
                           .directorySize = directory.size(),
                           .directoryOffset = file.size(),
                           .commentLength = comment.size()};
    Append(file, directory);
    Append(file, end);
    Append(file, comment);
    return file;
}

void WriteSparseZip(const Path& path, const std::string& name, uint64_t zeros, ByteView tail)
{
    const uint64_t size = zeros + tail.size();
    if (zeros % MiB != 0 || size > std::numeric_limits<uint32_t>::max())
        throw std::invalid_argument("a sparse ZIP has whole MiB of zeros, and no ZIP64 records");
    const Bytes mebibyte(MiB);
    const uLong zerosCrc = crc32_z(0, mebibyte.data(), mebibyte.size());
    uLong crc = 0;
    for (uint64_t done = 0; done < zeros; done += MiB)
        crc = crc32_combine(crc, zerosCrc, MiB);
    crc = crc32_z(crc, tail.data(), tail.size());

    const ZipEntryFields fields{.method = 0,
                                .crc = static_cast<uint32_t>(crc),
                                .packedSize = size,
                                .size = size,
                                .nameLength = name.size()};
    Bytes head;
    Append(head, ZipLocalHeader{.fields = fields});
    Append(head, name);
    Bytes end{tail.begin(), tail.end()};
    Append(end, ZipDirectoryHeader{.fields = fields, .attributes = 0, .offset = 0});
    Append(end, name);
    Append(end, ZipEndRecord{.entriesOnDisk = 1,
                             .entries = 1,
                             .directorySize = end.size() - tail.size(),
                             .directoryOffset = head.size() + size,
                             .commentLength = 0});
    WriteFile(path, head);
    PatchFile(path, head.size() + zeros, end);
}

HRESULT TestArchive(const Path& path, std::optional<String> password)
{
    ComPtr<IDVArchiveBase> archive;
    RETURN_IF_FAILED(TryBrowse(path, password, &archive));
    const auto host = MakeObject<ExtractHost>();
    host->password.text = std::move(password);
    RETURN_IF_FAILED(As<IDVArchiveExtractToStream>(archive)->Test(nullptr, kAllItems, host.Get()));
    for (const auto& [index, result] : host->results) {
        if (result != S_OK)
            return result;
    }
    return S_OK;
}

} // namespace NTest
