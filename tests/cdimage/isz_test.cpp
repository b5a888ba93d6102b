/*
 * Writes ISZ images into a temporary folder, mounts them and compares what the drive returns with
 * the bytes they were made from. One ISO, built once, is the source for all tests. The
 * parameterised test runs it through a table of packings, password kinds, segment sizes and sector
 * layouts. The fixture's tests write an image, often damage or cut it, and check the status or
 * which reads survive.
 */
#include "frame/endian.h"
#include "support/discs.h"
#include "support/engine.h"
#include "support/isz_writer.h"

using namespace NDVModule;

namespace NTest {
namespace {

using enum IszPacking;

/// An image with chunks of zeros behind others, and a last chunk that is short.
const Bytes& IsoWithHoles()
{
    static const Bytes iso = [] {
        Bytes contents = CompressibleBytes(261'000);
        std::fill_n(&contents[100'000], 50'000, 0);
        return IsoImage(contents);
    }();
    return iso;
}

ComPtr<MountHost> HostWith(std::string_view password)
{
    auto host = MakeObject<MountHost>();
    // Each char becomes one UTF-16 unit by itself, so this works for ASCII passwords only.
    host->password.text = String(password.begin(), password.end());
    return host;
}

struct IszCase {
    const char* name;
    IszOptions options;
    // Where the user data begins in a stored sector: 16 after the sync pattern and header of a raw
    // sector, 24 when an 8-byte subheader follows. Sectors of 2336 bytes lack the first 16 bytes,
    // which turns 24 into 8.
    uint32_t userDataOffset = 0;
};

using IszKinds = testing::TestWithParam<IszCase>;

TEST_P(IszKinds, ReadsBackTheIso)
{
    const TempFolder folder;
    const auto& [name, options, userDataOffset] = GetParam();
    const Bytes& iso = IsoWithHoles();
    const Bytes stored = StoredSectors(iso, options.sectorSize, userDataOffset);
    const auto host = HostWith(options.password);
    const Drive drive = Mount<IDVModuleCDImage>(WriteIsz(folder / "disc.isz", stored, options), host);

    // The comparison yields 0 or 1, so kinds above 1 must ask exactly once and the others not at
    // all.
    EXPECT_EQ(host->password.timesAsked, options.passwordKind > 1);
    EXPECT_EQ(DiscSize(drive), iso.size());
    EXPECT_TRUE(ReadsAsData(drive, iso));
    // The first of these two sectors exists, but the second lies past the end, and that fails the
    // whole request.
    EXPECT_EQ(TryReadCooked(drive, iso.size() / kCookedSectorSize - 1, 2), E_FAIL);
    const Drive plain = Mount<IDVModuleCDImage>(WriteFile(folder / "disc.bin", stored));
    EXPECT_TRUE(SameBytes(ReadRaw(drive, 10, 500, YellowMode2), ReadRaw(plain, 10, 500, YellowMode2)));
}

// The AES passwords fall on both sides of the key size: 29 characters for 16 bytes, 5 for 24 and
// 40 for 32.
const IszCase kKinds[] = {
    {"Mixed", {.packings = {Zlib, Bzip2, Stored}}},
    {"WithoutTables", {.packings = {}}},
    {"Split", {.packings = {Zlib, Stored}, .segmentSize = 20'000}},
    {"SplitWithoutTables", {.packings = {}, .segmentSize = 25'000}},
    {"PasswordWithoutKey", {.passwordKind = 1}},
    {"Aes128", {.passwordKind = 2, .password = "longer than the sixteen bytes"}},
    {"Aes192Split",
     {.packings = {Bzip2, Stored}, .passwordKind = 3, .password = "short", .segmentSize = 30'000}},
    {"Aes256", {.passwordKind = 4, .password = "forty characters, of which 31 only count"}},
    {"Mode1Raw", {.sectorSize = 2352}, 16},
    {"Mode2Raw", {.sectorSize = 2352}, 24},
    {"Mode1Subchannels", {.sectorSize = 2448}, 16},
    {"Mode2Subchannels", {.sectorSize = 2448}, 24},
    {"Mode2", {.sectorSize = 2336}, 8},
    {"Mode2Formless", {.sectorSize = 2336}, 0},
};
INSTANTIATE_TEST_SUITE_P(, IszKinds, testing::ValuesIn(kKinds), ByName());

struct Isz : testing::Test {
    // Must stay ahead of path, which is built from it, because members are initialised in the
    // order of declaration.
    const TempFolder folder;
    const Path path = folder / "disc.isz";
    const Bytes& iso = IsoWithHoles();
};

TEST_F(Isz, TheLastFileMayHoldNothingButTheEndOfAChunk)
{
    for (IszOptions options : {IszOptions{.packings = {Stored}}, IszOptions{.packings = {}}}) {
        options.segmentSize = MiB;
        // The inner write, still with segments of 1 MiB, serves to measure the file. Segments 100
        // bytes shorter than that then push the tail of the last chunk into a further file.
        options.segmentSize = file_size(WriteIsz(path, iso, options)) - 100;
        EXPECT_TRUE(ReadsAsData(Mount<IDVModuleCDImage>(WriteIsz(path, iso, options)), iso));
    }
}

TEST_F(Isz, AnEncryptedImageNeedsTheRightPassword)
{
    WriteIsz(path, iso, {.passwordKind = 4, .password = "right"});
    EXPECT_EQ(TryMount(path, HostWith("wrong")), E_ABORT);
    EXPECT_EQ(Mount<IDVModuleCDImage>(path, HostWith("right"))->Open(path.u16string().c_str(), nullptr),
              E_FAIL);
}

TEST_F(Isz, ADamagedHeaderOrTableIsRefused)
{
    const auto bytesOf = [](auto value) { return Slice(BytesOf(value), 0, sizeof value); };
    // A count of 16 sectors stops just before sector 16, where ISO 9660 puts its first volume
    // descriptor. A chunk of 5000 bytes is no multiple of 2048.
    const std::tuple<const char*, size_t, Bytes, HRESULT> cases[] = {
        {"version", 5, {2}, ERR_IMAGE_ISZ_NOT_SUPPORT},
        {"empty sectors", 10, bytesOf(Le16(0)), ERR_IMAGE_ISZ_NOT_SUPPORT},
        {"short sectors", 10, bytesOf(Le16(512)), ERR_IMAGE_ISZ_NOT_SUPPORT},
        {"long sectors", 10, bytesOf(Le16(4096)), E_ABORT},
        {"too few sectors", 12, bytesOf(Le32(16)), E_ABORT},
        {"chunk count", 25, bytesOf(Le32(~0u)), ERR_IMAGE_ISZ_NOT_SUPPORT},
        {"empty chunks", 29, bytesOf(Le32(0)), ERR_IMAGE_ISZ_NOT_SUPPORT},
        {"odd chunks", 29, bytesOf(Le32(5000)), ERR_IMAGE_ISZ_NOT_SUPPORT},
        {"huge chunks", 29, bytesOf(Le32(2 * GiB)), ERR_IMAGE_ISZ_NOT_SUPPORT},
        {"pointer length", 33, {2}, ERR_IMAGE_ISZ_NOT_SUPPORT},
        {"segment table", 39, bytesOf(Le32(MiB)), ERR_IMAGE_ISZ_NOT_SUPPORT},
    };
    for (const auto& [what, offset, value, status] : cases) {
        // Writing the image anew in each pass keeps one case's damage out of the next.
        PatchFile(WriteIsz(path, iso), offset, value);
        EXPECT_EQ(TryMount(path), status) << what;
    }
    for (const size_t size : {20, 60}) {
        resize_file(WriteIsz(path, iso), size);
        EXPECT_EQ(TryMount(path), ERR_IMAGE_ISZ_NOT_SUPPORT);
    }
    PatchFile(WriteIsz(path, iso, {.packings = {}}), 17, bytesOf(Le64(kIszHeaderSize)));
    EXPECT_EQ(TryMount(path), ERR_IMAGE_ISZ_NOT_SUPPORT) << "segments without room";
    EXPECT_EQ(TryMount(WriteIsz(folder / "disc.img", iso)), ERR_IMAGE_ISZ_NOT_SUPPORT);
}

TEST_F(Isz, AChunkThatIsShortOrMissingFailsOnlyItsOwnReads)
{
    const uint32_t sectors = iso.size() / kCookedSectorSize;
    const auto expectOnlyTheEndToFail = [&] {
        const Drive drive = Mount<IDVModuleCDImage>(path);
        const Bytes expected = Slice(iso, 40 * kCookedSectorSize, kCookedSectorSize);
        EXPECT_EQ(ReadCooked(drive, 40, 1), expected);
        EXPECT_EQ(TryReadCooked(drive, sectors - 1, 1), E_FAIL);
        EXPECT_EQ(TryReadRaw(drive, sectors - 1, 1, YellowMode2), E_FAIL);
        EXPECT_EQ(ReadCooked(drive, 40, 1), expected);
    };
    for (const IszPacking packing : {Stored, Zlib, Bzip2}) {
        // The image lacks its last sector, but the patched header counts it, so the last chunk
        // yields less than promised. With 9 sectors to a chunk, sector 40 is in chunk 4 (36 to
        // 44), away from the damage.
        WriteIsz(path, ByteView(iso).first(iso.size() - kCookedSectorSize),
                 {.packings = {packing}, .sectorsPerChunk = 9});
        PatchFile(path, 12, BytesOf(Le32(sectors)));
        expectOnlyTheEndToFail();
    }
    // The order in which arguments are evaluated is unspecified, so the size comes from a second,
    // equal file rather than from path.
    resize_file(WriteIsz(path, iso), file_size(WriteIsz(folder / "same.isz", iso)) - 1);
    expectOnlyTheEndToFail();
    WriteIsz(path, iso, {.packings = {Stored}, .segmentSize = 150'000});
    remove(folder / "disc.i01");
    expectOnlyTheEndToFail();
}

} // namespace
} // namespace NTest
