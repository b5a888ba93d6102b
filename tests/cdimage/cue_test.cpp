/*
 * Checks how cue sheets are read, whether they stand alone, lie beside an audio file or are stored
 * inside a FLAC, WavPack or APE file. Tests write a sheet, mount it and compare the track starts,
 * whose last entry is the lead-out, so that number also tells by its length which audio file was
 * used. Times convert at 75 sectors a second. The fixture supplies wave files of 100 sectors, and
 * its Write puts sheets at one path, replacing the one before. Bad sheets are compared by status,
 * and cd-info serves as a second reader for odd but valid ones.
 */
#include "platform/text.h"
#include "support/audio.h"
#include "support/discs.h"
#include "support/engine.h"

#include <regex>

using namespace NDVModule;
using testing::ElementsAre;

namespace NTest {
namespace {

// Adds no byte order mark of its own; the encoding test passes text that already starts with one,
// the tag test passes text without.
Bytes Utf16(std::string_view text)
{
    Bytes bytes;
    Append(bytes, NPlatform::FromUtf8(text));
    return bytes;
}

struct CueSheets : testing::Test {
    // The folder member is initialised before this body runs, so the files can be written here.
    // Their 100 sectors are the lead-out that many tests expect.
    CueSheets()
    {
        for (const char* name : {"a.wav", "b.wav", "Mötley €.wav"})
            WriteFile(folder / name, WavFile(Bytes(100 * kRawSectorSize)));
    }

    // Overwrites disc.cue, so a path returned earlier then leads to the new text. Mount one sheet
    // before writing the next.
    Path Write(std::string_view text) const { return WriteFile(folder / "disc.cue", text); }
    std::vector<uint32_t> StartsOf(std::string_view text) const
    {
        return TrackStarts(Mount<IDVModuleCDImage>(Write(text)));
    }

    const TempFolder folder;
};

TEST_F(CueSheets, EveryEncodingIsRead)
{
    const std::string utf8 = CueSheet("Mötley €.wav", {0, 40});
    const std::string marked = "\xEF\xBB\xBF" + utf8;
    // These are UTF-8 without and with a mark, UTF-16, and Windows-1252, where F6 is ö and 80 is
    // €. The name must be decoded correctly for the wave file to be found, so a wrong guess shows
    // as a failed mount.
    for (const std::string& text :
         {utf8, marked, std::string(TextOf(Utf16(marked))), CueSheet("M\xF6tley \x80.wav", {0, 40})})
        EXPECT_THAT(StartsOf(text), ElementsAre(0, 40, 100));
}

TEST_F(CueSheets, OnlyTheFirstIndexOfATrackCountsHoweverItIsWritten)
{
    // Long enough for the times, and sparse.
    WriteFile(folder / "long.bin", Bytes());
    std::filesystem::resize_file(folder / "long.bin", 18'000 * kRawSectorSize);
    // Track 2 starts at 3 * 60 + 58 = 238 seconds and 74 frames, sector 17,924. The impossible
    // time in INDEX 00 does no harm because that index is not used, and the INDEX 01 inside the
    // quoted title must not be taken for a command.
    EXPECT_THAT(StartsOf("REM x\nfile LONG.BIN binary\n\ttrack 1 AUDIO\nTITLE \"INDEX 01\"\nindex 01 0:0:5\n"
                         "TRACK 02 AUDIO\nINDEX 00 99:99:99\nINDEX\t01\t03:58:74\nINDEX 02 04:00:00"),
                ElementsAre(5, 238 * 75 + 74, 18'000));
    // 99 tracks are accepted, and the lead-out makes the hundredth entry.
    EXPECT_EQ(StartsOf(CueSheet("a.wav", std::vector<uint32_t>(99))).size(), 100u);
}

TEST_F(CueSheets, AFileIsLookedForWhereItIsNamedThenUnderTheSheetsName)
{
    // The lengths of 7, 9 and 100 sectors differ so that the lead-out shows which file was opened.
    WriteFile(folder / "disc.wav", WavFile(Bytes(7 * kRawSectorSize)));
    WriteFile(folder / "sub/c.wav", WavFile(Bytes(9 * kRawSectorSize)));
    std::string backslashed = folder / "a.wav";
    std::ranges::replace(backslashed, '/', '\\');
    // The drive path gives 7, from disc.wav, although a.wav exists beside the sheet: a path that
    // is not found is not cut down to its last part. Backslashes work as separators.
    const std::pair<std::string, uint32_t> cases[] = {{folder / "a.wav", 100}, {backslashed, 100},
                                                      {"sub/c.wav", 9},        {"sub\\c.wav", 9},
                                                      {"C:\\Music\\a.wav", 7}, {"gone.wav", 7}};
    for (const auto& [name, sectors] : cases)
        EXPECT_THAT(StartsOf(CueSheet(name, {0})), ElementsAre(0, sectors)) << name;
}

TEST_F(CueSheets, ABadSheetGetsItsStatus)
{
    WriteFile(folder / "raw.bin", Bytes(50'000));
    WriteFile(folder / "other.flac", "fLaC");
    WriteFile(folder / "packed.isz", "IsZ!");
    const std::string one = CueSheet("a.wav", {0});
    const std::string two = CueSheetOfFiles({"a.wav", "b.wav"});
    const std::string thirdTrack = "TRACK 03 AUDIO\nINDEX 01 00:01:00\n";
    // Several cases sit on either side of a limit: a file name of 259 characters gets as far as a
    // failed open while 260 is illegal, and a line of 359 characters passes while 360 fails. A
    // byte that is not UTF-8 is declined after a UTF-8 mark, though without a mark such bytes may
    // be Windows-1252. With several files, a file holding two tracks and a mix of audio formats
    // get different statuses.
    const std::pair<std::string, HRESULT> cases[] = {
        {"", ERR_IMAGE_CUE_NO_FILE},
        {"TRACK 01 MODE1/2352", ERR_IMAGE_CUE_NO_FILE},
        {CueSheet("gone.wav", {0}), ERR_IMAGE_CUE_NO_FILE},
        {CueSheet("gone", {0}), ERR_IMAGE_CUE_NO_FILE},
        {CueSheet("gone.cue", {0}), ERR_IMAGE_CUE_NO_FILE},
        {"FILE \"a.wav WAVE", ERR_IMAGE_CUE_ILLEGAL},
        {"FILE a.wav", ERR_IMAGE_CUE_ILLEGAL},
        {CueSheet("", {0}), ERR_IMAGE_CUE_ILLEGAL},
        {CueSheet(std::string(260, 'a'), {0}), ERR_IMAGE_CUE_ILLEGAL},
        {CueSheet(std::string(259, 'a'), {0}), E_FAIL},
        {one + "TRACK 03 AUDIO", ERR_IMAGE_CUE_ILLEGAL},
        {one + "INDEX 01 00:01:00\nTRACK 02 AUDIO", ERR_IMAGE_CUE_ILLEGAL},
        {one + "INDEX 01 00:60:00", ERR_IMAGE_CUE_ILLEGAL},
        {one + "INDEX 01 00:00:75", ERR_IMAGE_CUE_ILLEGAL},
        {one + "INDEX 01 00:00", ERR_IMAGE_CUE_ILLEGAL},
        {CueSheet("a.wav", std::vector<uint32_t>(99)) + "INDEX 01 00:00:00", ERR_IMAGE_CUE_ILLEGAL},
        {one + std::string(359, 'x'), S_OK},
        {one + std::string(360, 'x'), E_FAIL},
        {one + std::string(MiB, '\n'), ERR_NOT_THIS_FORMAT},
        {"\xEF\xBB\xBF\xFF" + one, ERR_NOT_THIS_FORMAT},
        {CueSheet("a.wav", {0, 10}) + "FILE b.wav WAVE", ERR_IMAGE_CUE_NOT_SUPPORT_MUTLI_FILE_TYPE},
        {two + thirdTrack + "FILE b.wav WAVE", ERR_IMAGE_CUE_NOT_SUPPORT_MUTLI_FILE_TYPE},
        {two + thirdTrack, ERR_IMAGE_CUE_NOT_SUPPORT_MUTLI_FILE_TYPE},
        {two + "FILE b.wav WAVE", ERR_IMAGE_CUE_NOT_SUPPORT_MUTLI_FILE_TYPE},
        {CueSheetOfFiles({"raw.bin", "raw.bin"}), ERR_IMAGE_CUE_NOT_SUPPORT_MUTLI_FILE_TYPE},
        {CueSheetOfFiles({"packed.isz", "packed.isz"}), ERR_IMAGE_CUE_NOT_SUPPORT_MUTLI_FILE_TYPE},
        {CueSheetOfFiles({"a.wav", "other.flac"}), ERR_IMAGE_CUE_NOT_SUPPORT_MULTI_TYPE},
        {CueSheetOfFiles({"a.wav", "b.wav", "raw.bin"}), ERR_IMAGE_CUE_NOT_SUPPORT_MULTI_TYPE},
    };
    // Mounted with a good sheet first and then reused, so the bad sheets are opened on a drive
    // that already holds a disc.
    const Drive drive = Mount<IDVModuleCDImage>(Write(one));
    for (const auto& [text, status] : cases)
        EXPECT_EQ(drive->Open(Write(text).u16string().c_str(), nullptr), status) << text.substr(0, 300);
}

/// The starts of the tracks and of the lead-out, in sectors, as `cd-info` reads them from a sheet.
std::vector<uint32_t> StartsByCdInfo(const Path& sheet)
{
    const std::string report = MustRun({"cd-info", "--no-header", "--no-device-info", "--no-cddb",
                                        "--no-disc-mode", "--no-analyze", "--no-vcd", "-i", sheet});
    std::vector<uint32_t> starts;
    // Captures the sector number, the column after the time. The multiline flag lets ^ match at
    // the start of each row and not just at the start of the report.
    const std::regex entry(R"(^ *[0-9]+: [0-9:]+ +([0-9]+) (audio|leadout))",
                           std::regex::ECMAScript | std::regex::multiline);
    // The iterator refers to both report and entry, so they must be named variables that outlive
    // the loop.
    for (std::sregex_iterator match(report.begin(), report.end(), entry), end; match != end; ++match)
        starts.push_back(static_cast<uint32_t>(std::stoul((*match)[1])));
    return starts;
}

TEST_F(CueSheets, TracksThatStartBeforeTheOneBeforeOrPastTheEndAreRefusedByNumber)
{
    // cd-info names the bare file after its sheet.
    WriteFile(folder / "disc.bin", RandomBytes(300 * kRawSectorSize));
    // The "TRACK 0" prefix limits this helper to nine tracks.
    const auto sheet = [](std::vector<std::string_view> times) {
        std::string text = "FILE \"disc.bin\" BINARY\n";
        for (size_t track = 0; track < times.size(); ++track)
            text += "  TRACK 0" + std::to_string(track + 1) + " AUDIO\n    INDEX 01 " +
                    std::string(times[track]) + "\n";
        return text;
    };
    // The track number is merged into the status with a bitwise or, so the expected value tells
    // both the kind of error and the track.
    const auto ofTrack = [](HRESULT family, uint32_t track) { return HRESULT{StatusBits(family | track)}; };
    // disc.bin has 300 sectors, which is 00:04:00, so 00:04:01 is sector 301 and past the end. In
    // the last case track 3 at sector 149 lies before track 2 at 150, and it is reported although
    // track 4 is past the end as well: the first bad track wins.
    const std::pair<std::vector<std::string_view>, HRESULT> refused[] = {
        {{"00:00:00", "00:10:00"}, ofTrack(ERR_IMAGE_CUE_TRACK_PAST_END, 2)},
        {{"00:04:01"}, ofTrack(ERR_IMAGE_CUE_TRACK_PAST_END, 1)},
        {{"00:02:00", "00:01:00"}, ofTrack(ERR_IMAGE_CUE_TRACK_BACKWARDS, 2)},
        {{"00:00:00", "00:02:00", "00:01:74", "00:09:00"}, ofTrack(ERR_IMAGE_CUE_TRACK_BACKWARDS, 3)},
    };
    for (const auto& [times, status] : refused)
        EXPECT_EQ(TryMount(Write(sheet(times))), status) << sheet(times);
    // Track 2 at 100 equals the length of a.wav and is allowed; track 3 at 101 is not.
    EXPECT_EQ(TryMount(WriteFile(folder / "beside.cue", CueSheet("a.wav", {0, 100, 101}))),
              ofTrack(ERR_IMAGE_CUE_TRACK_PAST_END, 3));
    // With a file for each track, each time is within that track's file, of 100 sectors here.
    const auto ofFiles = [](std::string_view first, std::string_view second) {
        return "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 " + std::string(first) +
               "\nFILE b.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 " + std::string(second) + "\n";
    };
    // 00:01:26 is sector 101 of a file of 100, and 00:01:25 is exactly 100.
    EXPECT_EQ(TryMount(Write(ofFiles("00:00:00", "00:01:26"))), ofTrack(ERR_IMAGE_CUE_TRACK_PAST_END, 2));
    EXPECT_EQ(TryMount(Write(ofFiles("00:01:26", "00:00:00"))), ofTrack(ERR_IMAGE_CUE_TRACK_PAST_END, 1));
    // The times are in range but do not shift the starts: each track begins where its file begins,
    // at 0 and 100. The second time being smaller than the first is not backwards, since they
    // belong to different files.
    EXPECT_THAT(TrackStarts(Mount<IDVModuleCDImage>(Write(ofFiles("00:01:25", "00:01:00")))),
                ElementsAre(0, 100, 200));
    // 588 samples make one sector, so the file has 100. Track 2 at 120 is past the end and track 3
    // at 90 goes backwards; track 2 comes first and is the one reported.
    const Path flac = WriteAudio(folder / "c.flac", WavFile(Tones(100 * 588)),
                                 {"-T", "cuesheet=" + CueSheet("c.wav", {0, 120, 90})});
    EXPECT_EQ(TryMount(flac), ofTrack(ERR_IMAGE_CUE_TRACK_PAST_END, 2)) << "a sheet inside the file";
    // This sheet fails in another way than the one inside the file, so the status shows which of
    // the two was read.
    WriteFile(folder / "c.cue", CueSheet("c.wav", {0, 50, 40}));
    EXPECT_EQ(TryMount(flac), ofTrack(ERR_IMAGE_CUE_TRACK_BACKWARDS, 3)) << "a sheet beside it";

    // Tracks that are empty are odd, but neither backwards nor beyond the end.
    for (const std::vector<std::string_view>& times :
         {std::vector<std::string_view>{"00:00:00", "00:03:74"}, {"00:00:00", "00:00:00", "00:04:00"}}) {
        const Path path = Write(sheet(times));
        EXPECT_EQ(TrackStarts(Mount<IDVModuleCDImage>(path)), StartsByCdInfo(path)) << sheet(times);
    }
}

TEST_F(CueSheets, TheSheetInsideAFileIsFoundAsItsEncoderStoresIt)
{
    const Bytes wav = WavFile(Tones(100 * 588));
    // No file of this name exists here; the sheet is applied to the audio file that carries it.
    const std::string sheet = CueSheet("elsewhere.wav", {0, 40});
    const Path flac = WriteAudio(folder / "c.flac", wav, {"-T", "title=x", "-T", "cuesheet=" + sheet});
    const Path wavpack = WriteAudio(folder / "w.wv", wav, {"-w", "Title=x", "-w", "Cuesheet=" + sheet});
    // Taggers write the name in capitals, and the formats compare names without regard to case.
    const Path taggedFlac = WriteAudio(folder / "t.flac", wav);
    MustRun({"metaflac", "--set-tag=CUESHEET=" + sheet, taggedFlac});
    const Path taggedWavPack = WriteAudio(folder / "t.wv", wav);
    MustRun({"wvtag", "-q", "-w", "CUESHEET=" + sheet, taggedWavPack});
    for (const Path& path : {flac, wavpack, taggedFlac, taggedWavPack})
        EXPECT_THAT(TrackStarts(Mount<IDVModuleCDImage>(path)), ElementsAre(0, 40, 100)) << path;

    // A sheet beside the file comes before a FLAC comment, and after a tag.
    for (const char* name : {"c.cue", "w.cue"})
        WriteFile(folder / name, CueSheet("elsewhere.wav", {0, 70}));
    EXPECT_THAT(TrackStarts(Mount<IDVModuleCDImage>(flac)), ElementsAre(0, 70, 100));
    EXPECT_THAT(TrackStarts(Mount<IDVModuleCDImage>(wavpack)), ElementsAre(0, 40, 100));
    // A line of 400 characters is over the limit, so the sheet beside the file cannot be used and
    // the comment inside, with its start at 40, counts again.
    WriteFile(folder / "c.cue", CueSheet("elsewhere.wav", {0, 70}) + std::string(400, 'x'));
    EXPECT_THAT(TrackStarts(Mount<IDVModuleCDImage>(flac)), ElementsAre(0, 40, 100));
}

TEST_F(CueSheets, OnlyAWholeTagItemOfTheRightNameIsUsed)
{
    const std::string sheet = CueSheet("x.wav", {0, 40});
    // Appends the tag after the audio, at the end of the file, and rewrites the same disc.ape on
    // each call.
    const auto tagged = [&](ByteView tag) {
        Bytes file = SawtoothApe();
        Append(file, tag);
        return WriteFile(folder / "disc.ape", file);
    };
    for (const Bytes& text : {ToBytes(sheet), Utf16(sheet)}) {
        // The length of 13 is given because the text holds a zero byte, at which a plain C string
        // would end. This item stands first, so the reader has to step over it to reach the sheet.
        const Bytes tag = ApeTag(
            {{"Cover Art (front)", ToBytes(std::string_view("a.jpg\0picture", 13))}, {"Cuesheet", text}});
        EXPECT_THAT(TrackStarts(Mount<IDVModuleCDImage>(tagged(tag))), ElementsAre(0, 40, 258));
    }
    for (const char* key : {"CUESHEET", "cuesheet"})
        EXPECT_THAT(TrackStarts(Mount<IDVModuleCDImage>(tagged(ApeTag({{key, ToBytes(sheet)}})))),
                    ElementsAre(0, 40, 258));

    Bytes overlongItem = ApeTag({{"Cuesheet", ToBytes(sheet)}});
    // Copied before the damage, so that each tag gets just one bad field.
    Bytes overlongTag = overlongItem;
    // Byte 35 is the high byte of the first item's little-endian size, after the 32-byte tag
    // header. The 17th byte from the end is the high byte of the tag size in the 32-byte footer.
    // With 0xFF there, either size reaches far beyond the file.
    overlongItem[35] = overlongTag[overlongTag.size() - 17] = 0xFF;
    for (const Bytes& tag :
         {ApeTag({{"Cuesheets", ToBytes(sheet)}}), ApeTag({{"Cuesheet", {}}}), overlongItem, overlongTag})
        EXPECT_EQ(TryMount(tagged(tag)), ERR_IMAGE_CUE_NOT_FOUND);
}

} // namespace
} // namespace NTest
