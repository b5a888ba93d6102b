/*
 * Mounts image files written to a temporary folder and compares the drive's answers with expected
 * bytes: tables of contents, geometry, and cooked, raw and SCSI reads. A test gets its drive from
 * Insert or InsertAudio in the DiscDrive fixture, or calls Mount itself on a file it has shaped.
 * Request is the buffer that goes into a drive call and holds the answer afterwards. Several tests
 * prefill buffers and counters with nonzero values, so that a missing write shows as clearly as a
 * wrong one.
 */
#include "cdimage/cd_image.h"
#include "support/discs.h"
#include "support/engine.h"
#include "support/file_faults.h"

#include <thread>

using namespace NDVModule;

namespace NTest {
namespace {

// Not zero, so that a byte the drive clears can be told from one it never writes.
constexpr uint8_t kOld = 0xCC;

/// A request's buffer: the request, then bytes that show what the answer leaves alone.
struct Request {
    // The default size is a whole CDROM_TOC, 804 bytes: a head of 4 and 100 entries of 8. Only the
    // bytes after start become kOld.
    explicit Request(Bytes start = {}, size_t size = sizeof(CDROM_TOC)) : bytes(std::move(start))
    {
        bytes.resize(size, kOld);
    }

    template <class T>
    operator T*()
    {
        return reinterpret_cast<T*>(bytes.data());
    }

    Bytes First(size_t count) const { return Slice(bytes, 0, count); }

    Bytes bytes;
};

struct DiscDrive : testing::Test {
    Drive Insert(ByteView image) const { return Mount<IDVModuleCDImage>(WriteFile(folder / "disc", image)); }

    /// Two tracks, of 150 and 50 sectors, the first of which starts after 10.
    Drive InsertAudio() const
    {
        WriteFile(folder / "audio.bin", audio);
        return Mount<IDVModuleCDImage>(WriteFile(folder / "audio.cue", CueSheet("audio.bin", {10, 150})));
    }

    const TempFolder folder;
    const Bytes audio = RandomBytes(200 * kRawSectorSize);
};

TEST_F(DiscDrive, CapabilitiesGoByTheExtensionAlone)
{
    const auto descriptor = MakeObject<NISO::COneFormat>();
    uint32_t caps = 0;
    for (const WCHAR* path : {u"missing/A.ISO", u"a.cue", u"a.wv"}) {
        EXPECT_EQ(descriptor->GetCaps(path, 1, &caps), S_OK);
        EXPECT_EQ(caps, kCapsMount);
    }
    for (const WCHAR* path : {u"a.bwi", u"a.wav", u"a.iso/b"})
        EXPECT_EQ(descriptor->GetCaps(path, 0, &caps), ERR_NOT_THIS_FORMAT);
}

TEST_F(DiscDrive, ADataDiscHasOneTrackAndNoLeadOut)
{
    const Drive drive = Insert(SomeIso());
    // The length 10 counts what follows it: 2 bytes of track numbers and one entry of 8. The final
    // kOld shows that no lead-out entry comes after, and the two inner ones that these three calls
    // leave the reserved bytes alone. GetLastSession below clears them instead.
    const Bytes expected{0, 10, 1, 1, kOld, 0x14, 1, kOld, 0, 0, 0, 0, kOld};
    Request toc, scsi({0x43, 2}), extended({0}), session;
    Must(drive->GetToc(toc, 804));
    Must(drive->ScsiReadToc(scsi, 804));
    Must(drive->ReadTocEx(extended, 804, nullptr));
    for (const Request& answer : {toc, scsi, extended})
        EXPECT_EQ(answer.First(13), expected);
    Must(drive->GetLastSession(session, 12));
    EXPECT_EQ(session.First(13), (Bytes{0, 10, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0, kOld}));
}

TEST_F(DiscDrive, TracksAreAnsweredAsTimesOrAsSectorNumbers)
{
    const Drive drive = InsertAudio();
    // clang-format off
    const Bytes times{0, 26, 1, 2,  0, 0x10, 1, 0, 0, 0, 2, 10,  0, 0x10, 2, 0, 0, 0, 4, 0,
                      0, 0x10, 0xAA, 0, 0, 0, 4, 50,  kOld};
    // Three entries, lead-out included, give the length 2 + 3 * 8 = 26. Times count 75 frames a
    // second and add 150 frames: track 2 at sector 150 becomes frame 300, or 4:00, and the
    // lead-out at 200 becomes 350, or 4:50. Track 1 is expected as 0 here but as 2:10 in times,
    // which is 150 + 10.
    const Bytes sectors{0, 26, 1, 2,  0, 0x10, 1, 0, 0, 0, 0, 0,  0, 0x10, 2, 0, 0, 0, 0, 150,
                        0, 0x10, 0xAA, 0, 0, 0, 0, 200,  kOld};
    // clang-format on
    Request toc, last;
    Must(drive->GetToc(toc, 804));
    EXPECT_EQ(toc.First(29), times);
    Must(drive->GetLastSession(last, 12));
    EXPECT_EQ(last.First(12), (Bytes{0, 10, 1, 1, 0, 0x10, 1, 0, 0, 0, 2, 10}));

    for (const uint8_t msf : {0, 1}) {
        // Each request asks for times with a bit of its own: bit 1 of the second byte in the SCSI
        // command, bit 7 of the first byte for ReadTocEx. The 1 in the low bits of session selects
        // the session answer.
        Request scsi({0x43, uint8_t(msf << 1)}), extended({uint8_t(msf << 7)}),
            session({uint8_t(msf << 7 | 1)});
        uint32_t returned = 0;
        Must(drive->ScsiReadToc(scsi, 804));
        EXPECT_EQ(scsi.First(29), msf ? times : sectors);
        Must(drive->ReadTocEx(extended, 804, &returned));
        EXPECT_EQ(extended.First(29), msf ? times : sectors);
        // The count is the size of the buffer, not the 28 bytes that hold the table.
        EXPECT_EQ(returned, 804u);
        Must(drive->ReadTocEx(session, 12, &returned));
        EXPECT_EQ(session.First(12), (Bytes{0, 10, 1, 1, 0, 0x10, 1, 0, 0, 0, uint8_t(2 * msf), 10}));
        EXPECT_EQ(returned, 12u);
    }
}

TEST_F(DiscDrive, TheGeometryCountsWholeSectors)
{
    std::filesystem::resize_file(WriteFile(folder / "big.iso", SomeIso()), 700'000'000);
    DISK_GEOMETRY_EX answer{};
    Must(Mount<IDVModuleCDImage>(folder / "big.iso")->GetDriveGeometryEx(&answer, sizeof answer));

    // 700,000,000 / 2048 is 341,796.875; the partial sector is dropped, and 341,796 * 2048 =
    // 699,998,208. Cylinders round up instead: at 64 * 32 = 2048 sectors each, 166.9 of them are
    // reported as 167.
    EXPECT_EQ(answer.DiskSize, 699'998'208);
    EXPECT_TRUE(
        SameBytes(BytesOf(answer.Geometry), BytesOf(DISK_GEOMETRY{167, RemovableMedia, 64, 32, 2048})));
}

TEST_F(DiscDrive, MalformedRequestsAreRefused)
{
    const Drive drive = Insert(SomeIso());
    using Call = std::function<HRESULT(Request&, uint32_t)>;
    const std::pair<Call, uint32_t> calls[] = {
        {[&](Request& buffer, uint32_t size) { return drive->GetToc(buffer, size); }, 804},
        {[&](Request& buffer, uint32_t size) { return drive->ReadTocEx(buffer, size, nullptr); }, 804},
        {[&](Request& buffer, uint32_t size) { return drive->GetLastSession(buffer, size); }, 12},
        {[&](Request& buffer, uint32_t size) { return drive->GetDriveGeometry(buffer, size); }, 24},
        {[&](Request& buffer, uint32_t size) { return drive->GetDriveGeometryEx(buffer, size); }, 40},
        {[&](Request& buffer, uint32_t size) { return drive->GetLengthInfo(buffer, size); }, 8},
        {[&](Request& buffer, uint32_t size) { return drive->ScsiReadToc(buffer, size); }, 804},
        {[&](Request& buffer, uint32_t size) { return drive->ScsiReadCd(buffer, size, nullptr); }, 12},
        {[&](Request& buffer, uint32_t size) { return drive->RawRead(buffer, size, nullptr); }, 16},
    };
    for (const auto& [call, needed] : calls) {
        Request zeros(Bytes(needed), needed), null({}, 0);
        // A null pointer and a size of 0 are invalid arguments, while a buffer one byte short is
        // out of memory. Zeros of the exact size are a valid request for each call; for RawRead
        // they ask for no sectors.
        EXPECT_EQ(call(null, needed), E_INVALIDARG);
        EXPECT_EQ(call(zeros, 0), E_INVALIDARG);
        EXPECT_EQ(call(zeros, needed - 1), E_OUTOFMEMORY);
        EXPECT_EQ(call(zeros, needed), S_OK);
    }
    EXPECT_EQ(drive->ReadTocEx(Request({2}), 804, nullptr), E_NOTIMPL);

    // The size of the last one, cut to 32 bits, would fit.
    const std::pair<RAW_READ_INFO, HRESULT> rawReads[] = {
        {{1024, 1, YellowMode2}, E_INVALIDARG},     {{-2048, 1, YellowMode2}, E_INVALIDARG},
        {{0, 1, TRACK_MODE_TYPE{3}}, E_INVALIDARG}, {{0, 1, CDDA}, E_FAIL},
        {{0, 2, YellowMode2}, E_OUTOFMEMORY},       {{0, 1u << 28, YellowMode2}, E_OUTOFMEMORY}};
    // In order: an offset that is no multiple of 2048, a negative one, an unknown mode, audio from
    // a data disc, and two sectors where one fits. In the last, 2^28 * 2352 is 147 * 2^32, whose
    // low 32 bits are 0, so the size has to be compared in 64 bits.
    for (const auto& [info, status] : rawReads)
        EXPECT_EQ(drive->RawRead(Request(Slice(BytesOf(info), 0, 16), 2352), 2352, nullptr), status);

    uint32_t done = 1;
    EXPECT_EQ(drive->Read(0, 3000, Request({}, 3000).bytes.data(), &done), E_NOTIMPL);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(drive->Read(0, 2048, nullptr, &done), E_FAIL);
}

TEST_F(DiscDrive, RawSectorsAreSynthesisedAroundWhatIsStored)
{
    // Twelve sync bytes, then the address in decimal-coded bytes: sector 16 lies at frame 16 + 150
    // = 166, which is 0:02:16.
    const Bytes header{0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x00, 0x02, 0x16};
    for (const auto& [storedSize, userDataOffset, landsAt] :
         {std::tuple{2048, 0, 24}, {2336, 8, 16}, {2336, 0, 16}}) {
        const Bytes stored = StoredSectors(SomeIso(), storedSize, userDataOffset);
        const Drive drive = Insert(stored);
        for (const TRACK_MODE_TYPE mode : {YellowMode2, XAForm2}) {
            Bytes expected = header;
            expected.push_back(mode == XAForm2 ? 2 : 1);
            // resize fills with zeros: for 2048 stored bytes the 8 between header and data, and
            // below the 280 behind them. 2336 bytes from 16 on fill the sector exactly.
            expected.resize(landsAt);
            Append(expected, Slice(stored, 16 * storedSize, storedSize));
            expected.resize(kRawSectorSize);
            EXPECT_TRUE(SameBytes(Slice(ReadRaw(drive, 15, 2, mode), kRawSectorSize, MiB), expected));
        }
    }

    std::filesystem::resize_file(WriteFile(folder / "dvd.iso", SomeIso()), GiB);
    const Bytes lastMinute = ReadRaw(Mount<IDVModuleCDImage>(folder / "dvd.iso"), 449'849, 2, YellowMode2);
    // 449,849 + 150 = 449,999 frames is 99:59:74, the last address whose minutes have two digits.
    // The sector after it is expected to carry zeros.
    EXPECT_EQ(Slice(lastMinute, 12, 3), (Bytes{0x99, 0x59, 0x74}));
    EXPECT_EQ(Slice(lastMinute, kRawSectorSize + 12, 3), Bytes(3));
}

TEST_F(DiscDrive, ReadsAtTheEndCountOnlyWhatIsThere)
{
    const uint64_t last = SomeIso().size() / kCookedSectorSize - 1;
    for (const uint32_t storedSize : {2048, 2352, 2448}) {
        SCOPED_TRACE(storedSize);
        const Bytes stored = StoredSectors(SomeIso(), storedSize, storedSize == 2048 ? 0 : 16);
        const Drive drive = Insert(stored);
        ReadCooked(drive, 16, 3); // Leaves bytes in the drive's buffer.

        Bytes cooked = Slice(SomeIso(), last * kCookedSectorSize, MiB);
        // Past the end a 2048-byte image gives only the sector that exists, while the raw layouts
        // give all three asked for, with zeros for the missing ones.
        cooked.resize((storedSize == 2048 ? 1 : 3) * kCookedSectorSize);
        EXPECT_TRUE(SameBytes(ReadCooked(drive, last, 3), cooked));
        // The highest sector number whose byte offset fits in 64 bits: (2^53 - 1) * 2048 = 2^64 -
        // 2048.
        EXPECT_TRUE(IsAllZeros(ReadCooked(drive, ~uint64_t{0} / kCookedSectorSize, 1)));
        EXPECT_EQ(ReadRaw(drive, last, 3, YellowMode2).size(), kRawSectorSize);
        EXPECT_EQ(ReadRaw(drive, last + 1, 1, XAForm2), Bytes());
        if (storedSize != 2048) {
            EXPECT_EQ(ReadRaw(drive, 16, 1, YellowMode2), Slice(stored, 16 * storedSize, kRawSectorSize));
        }
    }
}

TEST_F(DiscDrive, XaSectorsAreFoundByTheirAddressBehindAGapThatWasLeftOut)
{
    const Bytes whole = StoredSectors(SomeIso(), kRawSectorSize, 24);
    Bytes stored = whole;
    // Sectors 40 to 49 are missing, so sector 60 sits at position 50 of the file and has to be
    // found by the address in its header.
    stored.erase(stored.begin() + 40 * kRawSectorSize, stored.begin() + 50 * kRawSectorSize);
    const Drive drive = Insert(stored);

    for (const size_t sector : {60, 62, 20, 100})
        EXPECT_EQ(ReadRaw(drive, sector, 2, XAForm2),
                  Slice(whole, sector * kRawSectorSize, 2 * kRawSectorSize));
}

TEST_F(DiscDrive, ScsiReadsAreAudioExactlyWhenTheImageListsTracks)
{
    const auto readCd = [](const Drive& drive, Bytes& out) {
        Request request({0xBE, 0, 0, 0, 0, 16, 0, 0, 2}, 2 * kRawSectorSize);
        uint32_t returned = 1;
        const HRESULT status = drive->ScsiReadCd(request, request.bytes.size(), &returned);
        out = request.First(returned);
        return status;
    };
    Bytes read;
    Must(readCd(InsertAudio(), read));
    EXPECT_EQ(read, Slice(audio, 16 * kRawSectorSize, 2 * kRawSectorSize));

    // The descriptor must lie beside data.mdf before the mount. It lists a track, so the read is
    // taken as one of audio and fails on this data image.
    WriteFile(folder / "data.mds", MdsDescriptor(100));
    const Drive described = Mount<IDVModuleCDImage>(WriteFile(folder / "data.mdf", SomeIso()));
    EXPECT_EQ(readCd(described, read), E_FAIL);
    EXPECT_EQ(read, Bytes());

    const Drive plain = Insert(SomeIso());
    Must(readCd(plain, read));
    EXPECT_EQ(read, ReadRaw(plain, 16, 2, YellowMode2));
}

TEST_F(DiscDrive, OpeningAgainForgetsTheOldDiscEvenWhenItFails)
{
    const Drive drive = InsertAudio();
    Must(drive->Open(WriteFile(folder / "disc.iso", SomeIso()).u16string().c_str(), nullptr));
    EXPECT_TRUE(ReadsAsData(drive, SomeIso()));
    EXPECT_THAT(TrackStarts(drive), testing::IsEmpty());

    EXPECT_EQ(drive->Open((folder / "missing").u16string().c_str(), nullptr),
              StatusOf(SystemError::FileNotFound));
    EXPECT_EQ(DiscSize(drive), 0u);
    EXPECT_EQ(TryReadCooked(drive, 0, 1), E_FAIL);
    EXPECT_EQ(TryReadRaw(drive, 0, 1, YellowMode2), E_FAIL);
}

TEST_F(DiscDrive, ARefusedBufferIsWorkedAroundAndOtherErrorsAreReported)
{
    const Drive drive = Insert(SomeIso());
    // The watch hands out nextFailure once and then S_OK, so only the first file access of each
    // read fails. It is installed after the mount, which therefore runs undisturbed.
    HRESULT nextFailure = StatusOf(SystemError::NoAccess);
    const FileWatch watch([&](const FileEvent&) { return std::exchange(nextFailure, S_OK); });

    EXPECT_EQ(ReadCooked(drive, 16, 1), Slice(SomeIso(), 16 * kCookedSectorSize, kCookedSectorSize));
    nextFailure = kIoError;
    EXPECT_EQ(TryReadCooked(drive, 16, 1), kIoError);
}

TEST_F(DiscDrive, ThreadsShareOneDrive)
{
    const Drive drive = Insert(StoredSectors(SomeIso(), 2448, 16));
    // Declared after drive, so the threads are joined before the drive they refer to is released.
    std::vector<std::jthread> readers;
    for (int count = 0; count < 4; ++count)
        readers.emplace_back([&] { EXPECT_TRUE(ReadsAsData(drive, SomeIso())); });
}

} // namespace
} // namespace NTest
