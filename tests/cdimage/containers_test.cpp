/*
 * Builds disc images in a temporary folder, as bare sector dumps and as NRG, MDS, CCD, B5T and cue
 * containers, and checks what the engine makes of them. The tests typically lay an ISO out in
 * sectors of some stored size, wrap it, mount it by name and compare the reported size and the
 * data with the ISO. The damage tests overwrite a field of a good image at a known offset and
 * compare the status. Descriptors find their data file by name, so a file written earlier in a
 * test can change what a later open finds.
 */
#include "frame/endian.h"
#include "support/data.h"
#include "support/discs.h"
#include "support/engine.h"
#include "support/file_faults.h"

using namespace NDVModule;
using testing::ElementsAre;

namespace NTest {
namespace {

// How one sector lies in a data file: storedSize bytes, of which the 2048 bytes of user data begin
// at userDataOffset. An offset of 16 skips the 12 sync and 4 header bytes of a raw sector, 24 also
// skips an 8-byte subheader, and 2448 is 2352 plus 96 bytes of subchannel data.
struct Layout {
    uint32_t storedSize;
    uint32_t userDataOffset;
};

// Sizes other than 2048 appear with two offsets, so the size alone does not settle where user data
// begins.
constexpr Layout kLayouts[] = {{2048, 0},  {2352, 16}, {2352, 24}, {2448, 16},
                               {2448, 24}, {2336, 8},  {2336, 0}};

uint32_t IsoSectors()
{
    return SomeIso().size() / kCookedSectorSize;
}

// Works on its own copy, so one good image can serve many cases. The type of value sets how many
// bytes are overwritten, which is why callers pass uint8_t{2} or Be32(22) and not a plain int. The
// image does not grow: offset plus that width must stay inside it.
Bytes Patched(Bytes bytes, size_t offset, const auto& value)
{
    std::ranges::copy(BytesOf(value), &bytes[offset]);
    return bytes;
}

Bytes AfterZeros(size_t count, Bytes bytes)
{
    bytes.insert(bytes.begin(), count, 0);
    return bytes;
}

struct DiscContainers : testing::Test {
    Drive Open(const char* name) const { return Mount<IDVModuleCDImage>(folder / name); }

    // The size is a separate argument because some containers report sectors larger than 2048
    // bytes while the user data read from them stays the same.
    void ExpectIso(const char* name, uint64_t size = SomeIso().size()) const
    {
        const Drive drive = Open(name);
        EXPECT_EQ(DiscSize(drive), size) << name;
        EXPECT_TRUE(ReadsAsData(drive, SomeIso())) << name;
    }

    const TempFolder folder;
};

TEST_F(DiscContainers, EverySectorLayoutIsDetectedInEveryContainerThatDoesNotStateIt)
{
    for (const auto [storedSize, userDataOffset] : kLayouts) {
        SCOPED_TRACE(std::to_string(storedSize) + "/" + std::to_string(userDataOffset));
        const Bytes stored = StoredSectors(SomeIso(), storedSize, userDataOffset);
        // The descriptors give no usable layout: two are empty, new.mds has version byte 2 after
        // its signature, and no-dao.nrg has no track starts. CLONE.IMG must be found from
        // clone.ccd although the case differs.
        WriteTree(folder.Get(), {{"plain", stored},
                                 {"alone.mdf", stored},
                                 {"clone.ccd", {}},
                                 {"CLONE.IMG", stored},
                                 {"sheet.cue", ToBytes(CueSheet("plain", {}))},
                                 {"new.mds", ToBytes("MEDIA DESCRIPTOR\2 enciphered")},
                                 {"new.mdf", stored},
                                 {"no-dao.nrg", NrgImage(stored, {.trackStarts = {}})},
                                 {"blind.b5t", {}},
                                 {"blind.b5i", AfterZeros(352'800, stored)}});

        for (const char* name :
             {"plain", "alone.mdf", "clone.ccd", "sheet.cue", "new.mds", "new.mdf", "no-dao.nrg"})
            ExpectIso(name);
        // The 352,800 zero bytes in front, 150 sectors of 2352, stay part of the disc here. They
        // are counted in sectors of the stored size and the remainder is dropped: with 2048-byte
        // sectors they add 172, since 352,800 / 2048 is about 172.27.
        for (const char* name : {"blind.b5t", "blind.b5i"})
            ExpectIso(name, (352'800 + stored.size()) / storedSize * kCookedSectorSize);
    }
}

TEST_F(DiscContainers, AUdfSignatureCountsToo)
{
    // Byte 32,769 is byte 1 of sector 16 at 2048 bytes a sector, where the descriptor's identifier
    // stands. The length of 41,616 is 17 sectors of 2448 bytes, so sector 16 fits even in the
    // largest layout; the next test declines an ISO cut one byte shorter.
    EXPECT_EQ(TryMount(WriteFile(folder / "udf", Patched(Bytes(41'616), 32'769, ToBytes("BEA01")))), S_OK);
}

TEST_F(DiscContainers, OtherFilesAreDeclinedAfterAFewReadsAndUnchanged)
{
    // One drive serves all attempts, so the refusals are tested on a drive that already holds a
    // disc.
    const Drive drive = Mount<IDVModuleCDImage>(WriteFile(folder / "disc.iso", SomeIso()));
    for (const Bytes& contents : {Bytes(), Bytes(5), Slice(SomeIso(), 0, 41'615), RandomBytes(MiB)}) {
        const String path = WriteFile(folder / "other.bin", contents).u16string();
        uint64_t bytesRead = 0;
        // The watch starts after the file is written, so the test's own writing is not counted.
        const FileWatch watch([&](const FileEvent& event) {
            EXPECT_THAT(event.operation, testing::AnyOf(FileOperation::OpenToRead, FileOperation::Read));
            bytesRead += event.size;
            return S_OK;
        });
        EXPECT_EQ(drive->Open(path.c_str(), nullptr), ERR_NOT_THIS_FORMAT);
        EXPECT_LT(bytesRead, 64 * KiB);
    }
}

TEST_F(DiscContainers, NrgStatesItsLayoutAndReportsItsStoredSectorSize)
{
    // Mode 15 stores 2448 bytes a sector but reports 2352: the 96 subchannel bytes are left out of
    // the size.
    const struct {
        uint8_t mode;
        Layout layout;
        uint32_t reportedSize;
    } cases[] = {{0, {2048, 0}, 2048},
                 {2, {2048, 0}, 2048},
                 {3, {2336, 8}, 2336},
                 {5, {2352, 16}, 2352},
                 {15, {2448, 16}, 2352}};

    for (const auto& [mode, layout, reportedSize] : cases) {
        for (const bool oldForm : {false, true}) {
            SCOPED_TRACE(int{mode});
            const Bytes stored = StoredSectors(SomeIso(), layout.storedSize, layout.userDataOffset);
            // The 150 passed here does not enter the expected size, unlike in the audio test
            // below.
            WriteFile(folder / "disc", NrgImage(stored, {mode, layout.storedSize, {0}, 150, oldForm}));
            ExpectIso("disc", IsoSectors() * reportedSize);
        }
    }
}

TEST_F(DiscContainers, AudioInNrgMdsAndBinHasItsTracksWhereTheyAreRead)
{
    const Bytes audio = RandomBytes(100 * kRawSectorSize);
    // Becomes the audio with 96 filler bytes after each 2352-byte sector, 2448 in all. Reading it
    // back must give the plain audio, without the filler.
    Bytes withSubchannels;
    for (size_t offset = 0; offset < audio.size(); offset += kRawSectorSize) {
        Append(withSubchannels, Slice(audio, offset, kRawSectorSize));
        Append(withSubchannels, Bytes(96, 0xEE));
    }
    const std::vector<uint32_t> starts{0, 30, 80};
    WriteTree(folder.Get(), {{"a.nrg", NrgImage(audio, {7, 2352, starts, 150})},
                             {"b.nrg", NrgImage(withSubchannels, {16, 2448, starts})},
                             {"c.mds", MdsDescriptor(100, {0xA9, 2448, starts})},
                             {"c.mdf", withSubchannels},
                             {"d.cue", ToBytes(CueSheet("d.bin", starts))},
                             {"d.bin", audio}});

    // a.nrg holds 100 sectors but reports 250, as the 150 passed to it counts in the size while
    // its track starts do not move. The cue sheet reports 2048 bytes a sector even for audio. The
    // map orders its keys by pointer, so no entry may rely on the order of visits.
    for (const auto& [name, size] : std::map<const char*, uint64_t>{
             {"a.nrg", 250 * 2352}, {"b.nrg", 100 * 2352}, {"c.mds", 100 * 2352}, {"d.cue", 100 * 2048}}) {
        SCOPED_TRACE(name);
        const Drive drive = Open(name);
        EXPECT_EQ(DiscSize(drive), size);
        EXPECT_THAT(TrackStarts(drive), ElementsAre(0, 30, 80, 100));
        EXPECT_TRUE(ReadsAsAudio(drive, audio));
    }
    // Five sectors are asked for at 98 of 100, so the read must stop after sectors 98 and 99.
    EXPECT_EQ(ReadRaw(Open("c.mds"), 98, 5), Slice(audio, 98 * kRawSectorSize, MiB));
}

TEST_F(DiscContainers, ADamagedNrgIsRefused)
{
    const Bytes good = NrgImage(SomeIso());
    // The first chunk takes 40 bytes after the data. The next one has 8 bytes of name and size,
    // then 22 bytes before its track entries, which puts the first entry at dao + 30 and the track
    // count in the byte before it.
    const size_t dao = SomeIso().size() + 40;
    const size_t track = dao + 30;
    // Nine tracks come with a matching chunk size, 22 + 9 * 42 = 400, so that the count and the
    // size agree and the fault left is the reach beyond the chain. An overstated size in the first
    // chunk alone still mounts.
    const std::tuple<const char*, Bytes, HRESULT> cases[] = {
        {"chain beyond the footer", Patched(good, good.size() - 8, Be64(good.size())), E_FAIL},
        {"track count", Patched(good, dao + 29, uint8_t{2}), E_FAIL},
        {"no tracks", Patched(Patched(good, dao + 4, Be32(22)), dao + 29, uint8_t{0}), E_FAIL},
        {"tracks beyond the chain", Patched(Patched(good, dao + 4, Be32(22 + 9 * 42)), dao + 29, uint8_t{9}),
         E_FAIL},
        {"unknown mode", Patched(good, track + 14, uint8_t{6}), E_FAIL},
        {"size of another mode", Patched(good, track + 14, uint8_t{15}), E_FAIL},
        {"start beyond the data", Patched(good, track + 26, Be64(GiB)), E_FAIL},
        {"100 tracks", NrgImage({}, {7, 2352, std::vector<uint32_t>(100)}), E_FAIL},
        {"no volume", NrgImage(RandomBytes(100'000)), ERR_IMAGE_NRG_NOT_SUPPORT},
        {"endless first chunk", Patched(good, SomeIso().size() + 4, Be32(~0u)), S_OK},
    };
    for (const auto& [what, image, status] : cases)
        EXPECT_EQ(TryMount(WriteFile(folder / "disc.nrg", image)), status) << what;
}

TEST_F(DiscContainers, MdsStatesItsLayout)
{
    // Mode and stored size choose the offset together: 0xAA starts at 0 with 2048 bytes but at 16
    // with 2352, and 2336 bytes start at 0 for 0xAB but at 8 for 0xAC.
    const std::pair<uint8_t, Layout> cases[] = {{0xAA, {2048, 0}},  {0xAA, {2352, 16}}, {0xAB, {2336, 0}},
                                                {0xEC, {2352, 24}}, {0xAC, {2336, 8}},  {0xAD, {2448, 24}}};
    for (const auto& [mode, layout] : cases) {
        SCOPED_TRACE(int{mode});
        WriteFile(folder / "disc.mds",
                  MdsDescriptor(IsoSectors(), {mode, static_cast<uint16_t>(layout.storedSize)}));
        WriteFile(folder / "disc.mdf", StoredSectors(SomeIso(), layout.storedSize, layout.userDataOffset));
        ExpectIso("disc.mds");
        ExpectIso("disc.mdf");
    }
    EXPECT_THAT(TrackStarts(Open("disc.mdf")), ElementsAre(0, IsoSectors()));
}

TEST_F(DiscContainers, MdsFindsItsDataFileAndItsStart)
{
    // The ANSI literal is split after \xFC because the b that follows would be read as another hex
    // digit. Its capitals and backslash differ from the real path and must still match. gap.mds
    // and no-gap.mds have equal descriptors, so whether to skip the 352,800 bytes can only be told
    // from the data file.
    WriteTree(folder.Get(),
              {{"süb/Dätä.bin", SomeIso()},
               {"ansi.mds", MdsDescriptor(IsoSectors(), {.minorVersion = 4,
                                                         .dataFile = "s\xFC"
                                                                     "b\\D\xE4t\xE4.BIN"})},
               {"wide.mds", MdsDescriptor(IsoSectors(), {.minorVersion = 5, .dataFile = "süb\\Dätä.bin"})},
               {"renamed.mds", MdsDescriptor(IsoSectors(), {.dataFile = "gone.mdf"})},
               {"renamed.mdf", SomeIso()},
               {"gap.mds", MdsDescriptor(IsoSectors(), {.firstSector = 0})},
               {"gap.mdf", AfterZeros(352'800, SomeIso())},
               {"no-gap.mds", MdsDescriptor(IsoSectors(), {.firstSector = 0})},
               {"no-gap.mdf", SomeIso()}});
    for (const char* name : {"ansi.mds", "wide.mds", "renamed.mds", "gap.mds", "no-gap.mds"})
        ExpectIso(name);
}

TEST_F(DiscContainers, ADamagedMdsIsRefused)
{
    WriteFile(folder / "disc.mdf", SomeIso());
    const Bytes good = MdsDescriptor(IsoSectors(), {.trackStarts = {0, 50}});
    // Blocks of 80 bytes start at 112, and the second track is the fifth of them.
    const size_t secondTrack = 112 + 4 * 80;
    Bytes huge = good;
    huge.resize(10 * MiB + 1);
    const std::tuple<const char*, Bytes, HRESULT> cases[] = {
        {"no session", Patched(good, 20, Le16(0)), E_FAIL},
        {"session beyond the end", Patched(good, 80, Le32(~0u)), E_FAIL},
        {"blocks beyond the end", Patched(good, 98, uint8_t{200}), E_FAIL},
        {"no first track", MdsDescriptor(1, {.trackStarts = {}}), E_FAIL},
        {"100 tracks", MdsDescriptor(1, {.trackStarts = std::vector<uint32_t>(100)}), E_FAIL},
        {"unknown mode", MdsDescriptor(1, {.mode = 6}), E_FAIL},
        {"two sector sizes", Patched(good, secondTrack + 16, Le16(2352)), E_FAIL},
        {"two files", Patched(good, secondTrack + 52, Le32(0)), E_FAIL},
        {"empty sectors", MdsDescriptor(1, {.storedSize = 0}), E_FAIL},
        {"sectors too short", MdsDescriptor(1, {.storedSize = 2047}), E_FAIL},
        {"sectors too long for their place", MdsDescriptor(1, {.storedSize = 2340}), E_FAIL},
        {"sectors too long", MdsDescriptor(1, {.storedSize = 4096}), E_FAIL},
        {"too large", huge, ERR_NOT_THIS_FORMAT},
    };
    // Opened before any disc.mds exists, so the drive starts from the bare data file. It is then
    // reused for all the descriptors below.
    const Drive drive = Open("disc.mdf");
    const auto open = [&](const char* name, ByteView descriptor) {
        return drive->Open(WriteFile(folder / name, descriptor).u16string().c_str(), nullptr);
    };
    for (const auto& [what, descriptor, status] : cases)
        EXPECT_EQ(open("disc.mds", descriptor), status) << what;
    // The signature "MEDIA DESCRIPTOR" is 16 bytes long. Once it is complete, a truncated file
    // counts as damaged and not as another format.
    for (size_t size = 16; size < good.size(); ++size)
        EXPECT_EQ(open("disc.mds", Slice(good, 0, size)), E_FAIL) << size;

    // The next three need other.mdf to be absent. A missing default file gives the system's
    // status, a missing named file gives its own, and version 2 is reported as unsupported even
    // though the data file is missing too.
    EXPECT_EQ(open("other.mds", good), StatusOf(SystemError::FileNotFound));
    EXPECT_EQ(open("other.mds", MdsDescriptor(1, {.dataFile = "gone.mdf"})), ERR_IMAGE_MDS_NO_FILE);
    EXPECT_EQ(open("other.mds", Patched(good, 16, uint8_t{2})), ERR_IMAGE_MDS_NOT_SUPPORT);
    WriteFile(folder / "other.mdf", RandomBytes(100'000));
    EXPECT_EQ(open("other.mds", good), ERR_IMAGE_MDS_NOT_SUPPORT);
}

} // namespace
} // namespace NTest
