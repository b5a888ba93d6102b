/*
 * Measures reading an item through a mounted archive: in order, at random and backwards, with the
 * memory it takes. The peers are archive tools that go through the whole item, or the same work of
 * ours in another order or another kind of set. Most archives are made by outside tools in a
 * temporary folder; the one with a 4 GiB item is put together by hand from repeated compressed
 * chunks. A reader depends on its mounted archive, so each measurement keeps the mount alive until
 * its last read.
 */
#include "comparison.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>

#include <zlib.h>

using namespace NDVModule;

namespace NBench {
namespace {

constexpr uint64_t kItemSize = 512 * MiB;

void ReadInOrder(const ComPtr<IFileCacheBase>& reader)
{
    Bytes piece(128 * KiB);
    for (uint64_t offset = 0; offset < kItemSize; offset += piece.size())
        Must(reader->Read(offset, static_cast<uint32_t>(piece.size()), piece.data(), nullptr));
}

// The average of one read. The generator starts from the same seed in each run, so all runs read
// the same places and their times can be compared.
double SecondsOfRandomRead(const ComPtr<IFileCacheBase>& reader)
{
    constexpr int kReads = 2000;
    const auto readAll = [&] {
        std::mt19937_64 random(1);
        for (int read = 0; read < kReads; ++read)
            ReadItem(reader, random() % kItemSize, 4 * KiB);
    };
    return BestSeconds(readAll) / kReads;
}

// Whether `Compare` also times random reads. `No` suits a format whose caller measures them in its
// own way through `more`.
enum class Indexed { No, Yes };

// A single run, unlike `BestSeconds`: a repeat of the same read could find its data already at
// hand and hide how slow the first was.
double SecondsOf(const Work& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double SecondsOfUnzip(const Path& archive)
{
    return BestSeconds([&] { MustRun({"sh", "-c", R"(unzip -p "$0" item >/dev/null)", archive}); });
}

/// After one read of the last byte, which leaves every access point laid, 4 KiB reads anywhere.
void CompareRandomReads(const std::string& name, const Path& archive)
{
    constexpr int kReads = 1000;
    const double unzip = SecondsOfUnzip(archive);
    const auto mounted = Mount<IDVArchiveBase>(archive);
    const auto reader = ReaderOf(mounted, "item");
    ReadItem(reader, kItemSize - 1, 1);
    std::mt19937_64 random(1);
    double total = 0;
    double slowest = 0;
    for (int read = 0; read < kReads; ++read) {
        // The range ends 4 KiB early, so each read lies wholly inside the item.
        const uint64_t offset = random() % (kItemSize - 4 * KiB);
        const double seconds = SecondsOf([&] { ReadItem(reader, offset, 4 * KiB); });
        total += seconds;
        slowest = std::max(slowest, seconds);
    }
    // The peer unpacks the whole item once. The target of 100 asks for an average read within a
    // hundredth of that, and the one below allows the slowest a twentieth.
    ReportSpeed(name + ": 4 KiB at 1,000 random offsets, on average, after the last byte", total / kReads,
                "`unzip -p`", unzip, 100);
    ReportSpeed(name + ": the slowest of those reads", slowest, "`unzip -p`", unzip, 20);
}

/// Each direction on a fresh mount, so that the backward read lays its access points itself.
void CompareBackwardReads(const std::string& name)
{
    constexpr uint64_t kSize = 64 * MiB;
    constexpr uint32_t kPiece = 64 * KiB;
    const TempFolder folder;
    WriteFile(folder / "item", CompressibleBytes(kSize, 2));
    MustRun({"zip", "-1jq", "x.zip", "item"}, {.folder = folder.Get()});
    Bytes piece(kPiece);
    const auto readAll = [&](bool backwards) {
        // A reader does not hold its archive.
        const auto mounted = Mount<IDVArchiveBase>(folder / "x.zip");
        const auto reader = ReaderOf(mounted, "item");
        for (uint64_t index = 0; index < kSize / kPiece; ++index) {
            // Both directions cover the same 1024 pieces. Backwards, index 0 is piece 1023, at
            // 67,043,328, and index 1023 is piece 0.
            const uint64_t offset = (backwards ? kSize / kPiece - 1 - index : index) * kPiece;
            Must(reader->Read(offset, kPiece, piece.data(), nullptr));
        }
    };
    const double forwards = BestSeconds([&] { readAll(false); });
    ReportSpeed(name + ": mount and read 64 MiB backwards in 64 KiB pieces",
                BestSeconds([&] { readAll(true); }), "forwards", forwards, 0.5);
}

/// A ZIP of one deflated item of `chunkCount` copies of `chunk`, quick to make however large: each copy is
/// compressed alike, since a full flush leaves the next with nothing to refer back to.
void WriteRepeatingZip(const Path& path, ByteView chunk, uint64_t chunkCount)
{
    // Negative window bits make a raw deflate stream, as ZIP stores it, without zlib's header and
    // checksum.
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib");
    Bytes packed(deflateBound(&stream, chunk.size()) + 64);
    // Compresses `input` in one call and cuts `output` to what was written. An output filled to
    // the last byte counts as a failure, because zlib may then have more to deliver; hence the
    // spare room in both buffers.
    const auto deflateInto = [&](ByteView input, int flush, Bytes& output) {
        stream.next_in = const_cast<Bytef*>(input.data());
        stream.avail_in = static_cast<uInt>(input.size());
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
        const int result = deflate(&stream, flush);
        if ((result != Z_OK && result != Z_STREAM_END) || stream.avail_in != 0 || stream.avail_out == 0)
            throw std::runtime_error("zlib");
        output.resize(output.size() - stream.avail_out);
    };
    // The full flush ends the chunk on a byte boundary without closing the stream, so the packed
    // bytes can follow themselves any number of times. The closing block comes from the empty
    // `Z_FINISH` and is written once, after the last copy.
    deflateInto(chunk, Z_FULL_FLUSH, packed);
    Bytes end(16);
    deflateInto({}, Z_FINISH, end);
    deflateEnd(&stream);

    const uint64_t size = chunk.size() * chunkCount;
    const uint64_t packedSize = packed.size() * chunkCount + end.size();
    const auto chunkCrc = static_cast<uint32_t>(crc32_z(0, chunk.data(), chunk.size()));
    // The checksum of the whole item is combined from that of one chunk, so the repeated data is
    // never gone through. It starts from 0, the checksum of nothing.
    uLong crc = 0;
    for (uint64_t copy = 0; copy < chunkCount; ++copy)
        crc = crc32_combine64(crc, chunkCrc, static_cast<z_off64_t>(chunk.size()));

    Bytes head;
    // Appends the lowest byte first, as ZIP has it: 0x04034B50 in four bytes becomes 50 4B 03 04.
    const auto put = [](Bytes& to, uint64_t value, int bytes) {
        for (int byte = 0; byte < bytes; ++byte)
            to.push_back(static_cast<uint8_t>(value >> (8 * byte)));
    };
    // The local header and the directory entry share this run of fields. Both 32-bit sizes are all
    // ones, which sends a reader to the 64-bit ones in the extra field. Its 20 bytes are two of
    // tag, two of length and 16 of sizes.
    const auto putSizes = [&](Bytes& to) {
        put(to, static_cast<uint32_t>(crc), 4);
        put(to, 0xFFFFFFFF, 4);
        put(to, 0xFFFFFFFF, 4);
        put(to, 4, 2);  // name
        put(to, 20, 2); // extra: the 64-bit sizes
    };
    // The name comes first, directly before the extra field. Inside that field the unpacked size
    // precedes the packed one.
    const auto putZip64Extra = [&](Bytes& to) {
        to.insert(to.end(), {'i', 't', 'e', 'm'});
        put(to, 1, 2);
        put(to, 16, 2);
        put(to, size, 8);
        put(to, packedSize, 8);
    };
    constexpr uint64_t kVersion = 45, kDeflate = 8, kDosTime = 0x51210000;
    put(head, 0x04034B50, 4);
    put(head, kVersion, 2);
    put(head, 0, 2);
    put(head, kDeflate, 2);
    put(head, kDosTime, 4);
    putSizes(head);
    putZip64Extra(head);

    Bytes tail;
    put(tail, 0x02014B50, 4);
    put(tail, kVersion, 2);
    put(tail, kVersion, 2);
    put(tail, 0, 2);
    put(tail, kDeflate, 2);
    put(tail, kDosTime, 4);
    putSizes(tail);
    put(tail, 0, 2 + 2 + 2 + 4 + 4); // comment, disk, attributes and offset
    putZip64Extra(tail);
    const uint64_t directoryOffset = head.size() + packedSize;
    // Has to be taken here, while `tail` holds the directory entry and nothing else; the end
    // records are appended to the same buffer.
    const uint64_t directorySize = tail.size();
    put(tail, 0x06064B50, 4);
    // The record's length leaves out its signature and this field itself: the fields that follow
    // add up to 2 + 2 + 4 + 4 + 4 * 8 = 44.
    put(tail, 44, 8);
    put(tail, kVersion, 2);
    put(tail, kVersion, 2);
    put(tail, 0, 4 + 4);
    put(tail, 1, 8);
    put(tail, 1, 8);
    put(tail, directorySize, 8);
    put(tail, directoryOffset, 8);
    put(tail, 0x07064B50, 4);
    put(tail, 0, 4);
    // Where the 64-bit end record starts, which is directly behind the directory.
    put(tail, directoryOffset + directorySize, 8);
    put(tail, 1, 4);
    put(tail, 0x06054B50, 4);
    put(tail, 0, 2 + 2);
    put(tail, 1, 2);
    put(tail, 1, 2);
    put(tail, directorySize, 4);
    // An offset that fits is stored as it is; a larger one becomes all ones, and the reader takes
    // it from the 64-bit record.
    put(tail, std::min<uint64_t>(directoryOffset, 0xFFFFFFFF), 4);
    put(tail, 0, 2);

    std::ofstream file(path, std::ios::binary);
    const auto write = [&](ByteView bytes) {
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write(head);
    for (uint64_t copy = 0; copy < chunkCount; ++copy)
        write(packed);
    write(end);
    write(tail);
    // A stream that has failed stays failed, so this one test covers all the writes before it.
    if (!file.flush())
        throw std::runtime_error("cannot write " + path.string());
}

/// The access points of a large item stay within a budget, whatever it takes to read it.
void MeasureMemoryOfLargeItem(const std::string& name)
{
    constexpr uint64_t kLargeSize = 4 * GiB;
    constexpr size_t kChunkSize = 4 * MiB;
    const TempFolder folder;
    // 1024 copies of 4 MiB make the 4 GiB.
    WriteRepeatingZip(folder / "x.zip", CompressibleBytes(kChunkSize, 3), kLargeSize / kChunkSize);
    const auto mountAndRead = [&] {
        const auto mounted = Mount<IDVArchiveBase>(folder / "x.zip");
        const auto reader = ReaderOf(mounted, "item");
        // Reaching the last byte takes the reader through the whole stream, so the access points
        // for all of it are laid before the other reads.
        ReadItem(reader, kLargeSize - 1, 1);
        std::mt19937_64 random(1);
        for (int read = 0; read < 1000; ++read)
            ReadItem(reader, random() % kLargeSize, 4 * KiB);
        // Then 256 reads step backwards from the middle, over 16 MiB.
        for (uint64_t offset = kLargeSize / 2; offset > kLargeSize / 2 - 16 * MiB; offset -= 64 * KiB)
            ReadItem(reader, offset, 64 * KiB);
    };
    ReportBytes(name + ": memory of a mount of a 4 GiB item, read anywhere", PeakMemoryOf(mountAndRead),
                "limit", 32 * MiB);
}

/// The same archive of Info-ZIP's in volumes cut from it, "cut.zip.001" on, and in disks as Info-ZIP splits
/// it, "split.z01" on and "split.zip" last: each mounted and read in the middle on a fresh mount, and then at
/// random once the access points are laid. Both hold the same deflate stream, and so the same access points.
void CompareSets(const std::string& name, const std::string& level)
{
    constexpr uint64_t kSetItemSize = 256 * MiB;
    const TempFolder folder;
    WriteFile(folder / "items/item", CompressibleBytes(kSetItemSize));
    // Runs inside "items", so the entry is plain "item" and the archive lands one folder up.
    MustRun({"zip", "-q", "-" + level, "../whole.zip", "item"}, {folder / "items"});
    MustRun({"split", "-b", "64m", "-a", "3", "--numeric-suffixes=1", "whole.zip", "cut.zip."},
            {folder.Get()});
    MustRun({"zip", "-q", "-" + level, "-s", "64m", "../split.zip", "item"}, {folder / "items"});
    // A file written in small pieces, as Info-ZIP writes, stays in the page cache in small pieces too, which
    // take longer to read from: so both sets are written anew alike.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Get())) {
        // The folder "items" is passed over; the files beside it are all rewritten.
        if (entry.is_regular_file())
            WriteFile(entry.path(), ReadFile(entry.path()));
    }
    // A cut set is opened by its first volume, a split one by its last, which holds the directory.
    const Path cut = folder / "cut.zip.001", split = folder / "split.zip";

    const auto mountAndReadMiddle = [&](const Path& archive) {
        // The mounted archive is a temporary that lives to the end of the full expression, so it
        // outlasts the read. Splitting this into statements would need a variable for it.
        return BestSeconds(
            [&] { ReadItem(ReaderOf(Mount<IDVArchiveBase>(archive), "item"), kSetItemSize / 2, 4 * KiB); });
    };
    // The mount and the read of the last byte stay outside the timing, so only reads with the
    // access points already laid are counted.
    const auto readAtRandom = [&](const Path& archive) {
        constexpr int kReads = 1000;
        const auto mounted = Mount<IDVArchiveBase>(archive);
        const auto reader = ReaderOf(mounted, "item");
        ReadItem(reader, kSetItemSize - 1, 1);
        return BestSeconds([&] {
                   std::mt19937_64 random(1);
                   for (int read = 0; read < kReads; ++read)
                       ReadItem(reader, random() % (kSetItemSize - 4 * KiB), 4 * KiB);
               }) /
               kReads;
    };
    const std::string peer = "the same in volumes, .001 on";
    ReportSpeed(name + ", in disks, .z01 on: mount and read 4 KiB in the middle", mountAndReadMiddle(split),
                peer, mountAndReadMiddle(cut), 0.8);
    ReportSpeed(name + ", in disks, .z01 on: 4 KiB at 1,000 random offsets, on average", readAtRandom(split),
                peer, readAtRandom(cut), 0.8);
}

/// `command` makes the archive of the file "items/item".
void Compare(const std::string& name, const std::string& archiveName, const Command& command, Indexed indexed,
             const std::function<void(const Path&)>& more = {})
{
    const TempFolder folder;
    const Path archive = folder / archiveName;
    WriteFile(folder / "items/item", CompressibleBytes(kItemSize));
    // Runs in the temporary folder, so the relative paths in `command` resolve there. The archive
    // has to hold the file as "item", the name that is looked up below.
    MustRun(command, {.folder = folder.Get()});

    const auto mountAndRead = [&] { ReadInOrder(ReaderOf(Mount<IDVArchiveBase>(archive), "item")); };
    // `7z t` unpacks and checks the whole item but writes nothing, so no output disk slows it.
    const double tested = BestSeconds([&] { MustRun({"7z", "t", archive}); });
    ReportSpeed(name + ": mount and read 512 MiB in order", BestSeconds(mountAndRead), "`7z t`", tested, 0.5);
    ReportBytes(name + ": memory for that", PeakMemoryOf(mountAndRead), "limit", 128 * MiB);
    if (indexed == Indexed::Yes) {
        // Held in a variable because the reader does not keep the archive mounted.
        const auto mounted = Mount<IDVArchiveBase>(archive);
        ReportSpeed(name + ": read 4 KiB at random", SecondsOfRandomRead(ReaderOf(mounted, "item")), "`7z t`",
                    tested, 100);
    }
    // Called while the temporary folder, and so the archive, still exists.
    if (more)
        more(archive);
}

COMPARISON(MountZip)
{
    const std::string deflate = "ZIP, Deflate";
    // `-j` drops the folder from the stored name, which leaves "item". The general random test is
    // off because `CompareRandomReads` takes its place, on the same archive.
    Compare(deflate, "x.zip", {"zip", "-1j", "x.zip", "items/item"}, Indexed::No,
            [&](const Path& archive) { CompareRandomReads(deflate, archive); });
    CompareBackwardReads(deflate);
    MeasureMemoryOfLargeItem(deflate);
    Compare("ZIP, Deflate64", "x.zip", {"7z", "a", "-mx=1", "-mm=Deflate64", "x.zip", "./items/item"},
            Indexed::Yes);
}

COMPARISON(MountZipSets)
{
    CompareSets("ZIP, stored", "0");
    CompareSets("ZIP, Deflate", "1");
}

COMPARISON(MountWim)
{
    // The folder "items" becomes the root of the image, so the file is again found as "item".
    Compare("WIM, XPRESS", "x.wim", {"wimcapture", "items", "x.wim", "--compress=XPRESS"}, Indexed::Yes);
    Compare("WIM, LZX", "x.wim", {"wimcapture", "items", "x.wim", "--compress=LZX:20"}, Indexed::Yes);
}

} // namespace
} // namespace NBench
