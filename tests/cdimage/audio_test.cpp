/*
 * Mounts cue sheets that name audio files and checks that the raw sectors read back are the very
 * samples that were encoded. The fixture AudioDisc carries one codec: Encode writes the file and
 * returns its samples, and WriteSheet names that file in a sheet, which is then mounted.
 * TaggedAudio and CompressedAudio are the same fixture under other names, so that each can run
 * with its own choice of codecs. The remaining tests build files by hand or with outside programs,
 * damage or vary their headers, and check the status of the mount or the sectors.
 */
#include "frame/endian.h"
#include "support/audio.h"
#include "support/discs.h"
#include "support/engine.h"
#include "support/file_faults.h"

#include <fstream>

using namespace NDVModule;
using testing::ElementsAre;

namespace NTest {
namespace {

/// As many as the APE file has: 258 sectors and a half.
constexpr size_t kSampleCount = 152'000;
// A sector holds 588 stereo samples of four bytes each: 152'000 / 588 is 258, with 296 samples
// left over.
constexpr size_t kWholeSectors = 258;

struct Codec {
    const char* name;
    std::string extension;
    Command options;
    // What the mount returns for samples that are not shaped like those of a CD. Only
    // CompressedAudio reads it, and the codecs that leave it out do not run there.
    HRESULT otherShape;
};

const Codec kApe{"Ape", ".ape", {}, ERR_IMAGE_APE_NOT_SUPPORT};
const Codec kFlac{"Flac", ".flac", {}, ERR_IMAGE_FLAC_NOT_SUPPORT};
const Codec kWavPack{"WavPack", ".wv", {}, ERR_IMAGE_WV_NOT_SUPPORT};
// The .wv file alone is lossy with these options. The samples come back exactly only if the
// correction file that -c writes beside it is used as well.
const Codec kHybrid{"WavPackWithCorrection", ".wv", {"-b2", "-c"}};
const Codec kWav{"Wav", ".wav"};

struct AudioDisc : testing::TestWithParam<Codec> {
    std::string Name(const std::string& stem) const { return stem + GetParam().extension; }

    /// Returns the samples that went in.
    Bytes Encode(const std::string& stem, uint64_t seed = 1) const
    {
        // The APE file is a fixed one, so the seed has no effect, and two files of this codec hold
        // the same samples.
        if (GetParam().extension == kApe.extension) {
            WriteFile(folder / Name(stem), SawtoothApe());
            return SawtoothSamples();
        }
        const Bytes samples = Tones(kSampleCount, seed);
        WriteAudio(folder / Name(stem), WavFile(samples), GetParam().options);
        return samples;
    }

    Path WriteSheet() const { return WriteFile(folder / "disc.cue", CueSheet(Name("disc"), {0, 100, 200})); }

    const TempFolder folder;
};

TEST_P(AudioDisc, OneFileGivesTheVerySamplesThatWentIn)
{
    const Bytes samples = Encode("disc");
    const Drive drive = Mount<IDVModuleCDImage>(WriteSheet());

    EXPECT_THAT(TrackStarts(drive), ElementsAre(0, 100, 200, kWholeSectors));
    EXPECT_EQ(DiscSize(drive), kWholeSectors * kRawSectorSize);
    EXPECT_TRUE(ReadsAsAudio(drive, samples));
    uint32_t done = 7;
    EXPECT_EQ(drive->Read(0, 1, nullptr, &done), S_OK);
    EXPECT_EQ(done, 7u);

    // FLAC and WavPack fill the last read up with silence.
    const bool fills = GetParam().extension == kFlac.extension || GetParam().extension == kWavPack.extension;
    // From sector 257 on there are one and a half sectors of samples. The codecs that fill give
    // three sectors, with zeros behind the samples; the others give only the one that is whole.
    Bytes end = Slice(samples, (kWholeSectors - 1) * kRawSectorSize, MiB);
    end.resize((fills ? 3 : 1) * kRawSectorSize);
    EXPECT_TRUE(SameBytes(ReadRaw(drive, kWholeSectors - 1, 3), end));
    // Sector 259 lies wholly behind the samples, so there is nothing left to fill up, and the
    // codecs that fill report a failure.
    EXPECT_EQ(TryReadRaw(drive, kWholeSectors + 1, 1), fills ? E_FAIL : S_OK);
}

TEST_P(AudioDisc, OneFileForEachTrackIsJoinedWithoutAGap)
{
    Bytes samples = Encode("one", 1);
    Append(samples, Encode("two", 2));
    const Drive drive =
        Mount<IDVModuleCDImage>(WriteFile(folder / "disc.cue", CueSheetOfFiles({Name("one"), Name("two")})));

    // Together the files hold 304'000 samples, which is 517 sectors and 4 samples. The second file
    // begins inside sector 258, where its first 292 samples follow the last 296 of the first, and
    // its track is placed at that sector.
    EXPECT_THAT(TrackStarts(drive), ElementsAre(0, kWholeSectors, 517));
    EXPECT_TRUE(ReadsAsAudio(drive, samples));
    EXPECT_EQ(ReadRaw(drive, 516, 5).size(), kRawSectorSize);
    EXPECT_EQ(TryReadRaw(drive, 0, 1, YellowMode2), E_FAIL);
}

INSTANTIATE_TEST_SUITE_P(, AudioDisc, testing::Values(kApe, kFlac, kWavPack, kHybrid, kWav), ByName());

/// As taggers write one in front of a file: a title, room to grow, and a footer if asked for.
Bytes Id3Tag(bool withFooter)
{
    const std::string title = "\x03Track one";
    Bytes frames = ToBytes("TIT2");
    Append(frames, std::array<uint8_t, 4>{0, 0, 0, static_cast<uint8_t>(title.size())});
    Append(frames, std::array<uint8_t, 2>{});
    Append(frames, ToBytes(title));
    frames.resize(frames.size() + 300);
    const auto border = [&](std::string_view signature) {
        Bytes header = ToBytes(signature);
        // The size leaves out header and footer and is written with seven bits to a byte, so that
        // the top bit stays clear. Here it is 20 bytes of frame and 300 of room, and 320 is
        // written as 0, 0, 2, 64.
        const auto size = static_cast<uint32_t>(frames.size());
        Append(header, std::array<uint8_t, 7>{
                           4, 0, static_cast<uint8_t>(withFooter ? 0x10 : 0),
                           static_cast<uint8_t>(size >> 21 & 0x7F), static_cast<uint8_t>(size >> 14 & 0x7F),
                           static_cast<uint8_t>(size >> 7 & 0x7F), static_cast<uint8_t>(size & 0x7F)});
        return header;
    };
    Bytes tag = border("ID3");
    Append(tag, frames);
    // The footer repeats the header with its letters reversed, and flag 0x10 announces it in both.
    if (withFooter)
        Append(tag, border("3DI"));
    return tag;
}

Bytes DecodedByFfmpeg(const Path& path)
{
    return ToBytes(MustRun({"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-"}));
}

using TaggedAudio = AudioDisc;

TEST_P(TaggedAudio, TagsInFrontArePassedOverAsFfmpegDoes)
{
    const Bytes samples = Encode("disc");
    const Path path = folder / Name("disc");
    Bytes tagged = Id3Tag(/*withFooter=*/true);
    Append(tagged, ReadFile(path));
    WriteFile(path, tagged);
    const Bytes decoded = DecodedByFfmpeg(path);
    // ffmpeg first has to agree with what was encoded; only then can its output serve as the
    // measure for the engine.
    ASSERT_TRUE(SameBytes(decoded, samples));

    const Drive drive = Mount<IDVModuleCDImage>(WriteSheet());
    EXPECT_THAT(TrackStarts(drive), ElementsAre(0, 100, 200, kWholeSectors));
    EXPECT_TRUE(ReadsAsAudio(drive, decoded));

    // Some programs add a tag of their own in front of the one that is there.
    Bytes twice = Id3Tag(/*withFooter=*/false);
    Append(twice, tagged);
    WriteFile(path, twice);
    EXPECT_TRUE(ReadsAsAudio(Mount<IDVModuleCDImage>(WriteSheet()), decoded));
}

INSTANTIATE_TEST_SUITE_P(, TaggedAudio, testing::Values(kApe, kFlac, kWavPack, kWav), ByName());

TEST(AudioFiles, SoundOfAKindThatNothingKnowsIsRefusedAndNeverPlayedAsBytes)
{
    const TempFolder folder;
    const Bytes noise = RandomBytes(20 * kRawSectorSize);
    Bytes tagged = Id3Tag(/*withFooter=*/false);
    Append(tagged, noise);
    // Samples that begin as a frame of MPEG audio or AC-3 would, and are followed by no second frame.
    Bytes likeMpeg = noise;
    std::ranges::copy(Bytes{0xFF, 0xFB, 0x90, 0x64}, likeMpeg.begin());
    Bytes likeAc3 = noise;
    std::ranges::copy(Bytes{0x0B, 0x77, 0x00, 0x00, 0x14, 0x40}, likeAc3.begin());
    // Too short for a volume, which is looked for in sector 16.
    const Bytes tenSectors = RandomBytes(10 * kRawSectorSize);
    struct Case {
        std::string name;
        const Bytes& contents;
        std::string type;
        HRESULT status;
    };
    // An extension that names a format decides the status, even against the type in the sheet:
    // tagged.flac is refused as FLAC although the sheet says WAVE. With .bin the type decides,
    // unless a tag shows that the bytes are sound of some kind.
    const Case cases[] = {
        {"tagged.flac", tagged, "WAVE", ERR_IMAGE_FLAC_NOT_SUPPORT},
        {"tagged.wav", tagged, "WAVE", ERR_IMAGE_WAV_NOT_SUPPORT},
        {"tagged.mp3", tagged, "MP3", ERR_IMAGE_MPEG_AUDIO_NOT_SUPPORT},
        {"tagged.bin", tagged, "BINARY", ERR_IMAGE_AUDIO_NOT_SUPPORT},
        {"bare.ape", noise, "WAVE", ERR_IMAGE_APE_NOT_SUPPORT},
        {"bare.ogg", noise, "WAVE", ERR_IMAGE_OGG_NOT_SUPPORT},
        {"bare.bin", noise, "AIFF", ERR_IMAGE_AIFF_NOT_SUPPORT},
        {"bare.bin", noise, "MP3", ERR_IMAGE_MPEG_AUDIO_NOT_SUPPORT},
        {"bare.bin", noise, "BINARY", S_OK},
        {"bare.bin", noise, "WAVE", S_OK},
        {"bare.raw", noise, "", S_OK},
        {"like-mpeg.bin", likeMpeg, "BINARY", S_OK},
        {"like-ac3.bin", likeAc3, "BINARY", S_OK},
        {"short.bin", tenSectors, "BINARY", S_OK},
    };
    for (const auto& [name, contents, type, status] : cases) {
        SCOPED_TRACE(name + " " + type);
        const Path file = WriteFile(folder / name, contents);
        const Path sheet =
            WriteFile(folder / "disc.cue",
                      "FILE \"" + name + "\" " + type + "\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n");
        ComPtr<IUnknown> mounted;
        ASSERT_EQ(TryMount(sheet, MakeObject<MountHost>(), &mounted), status);
        if (status == S_OK) {
            EXPECT_TRUE(SameBytes(ReadRaw(As<IDVModuleCDImage>(mounted), 0,
                                          static_cast<uint32_t>(contents.size() / kRawSectorSize)),
                                  contents));
        }
        // The member is a reference, so this compares addresses and picks the cases built on the
        // tagged bytes without comparing contents.
        if (&contents == &tagged) {
            EXPECT_EQ(TryMount(file), status) << "without a sheet";
        }
        std::filesystem::remove(file);
    }
}

using CompressedAudio = AudioDisc;

TEST_P(CompressedAudio, NeedsASheetAndFindsTheOneBesideIt)
{
    Encode("disc");
    EXPECT_EQ(TryMount(folder / Name("disc")), ERR_IMAGE_CUE_NOT_FOUND);
    // The sheet is found although its name differs in case, and the file it names does not exist.
    // It supplies only the tracks; the sound comes from the mounted file, whose length puts the
    // end at 258.
    WriteFile(folder / "DISC.CUE", CueSheet("not followed.wav", {0, 50}));
    EXPECT_THAT(TrackStarts(Mount<IDVModuleCDImage>(folder / Name("disc"))),
                ElementsAre(0, 50, kWholeSectors));
}

TEST_P(CompressedAudio, PlayingSectorBySectorReadsTheFileOnce)
{
    Encode("disc");
    const Drive drive = Mount<IDVModuleCDImage>(WriteSheet());
    uint64_t position = 0;
    const FileWatch watch([&](const FileEvent& event) {
        // exchange returns the offset of the read before, so a single step back fails the test.
        // Reading again at the same offset passes.
        EXPECT_GE(event.offset, std::exchange(position, event.offset));
        return S_OK;
    });
    for (uint64_t sector = 0; sector < kWholeSectors; ++sector)
        ReadRaw(drive, sector, 1);
}

TEST_P(CompressedAudio, OnlyStereoOfSixteenBitsAt44100HzIsTaken)
{
    const Path path = folder / Name("disc");
    struct Shape {
        uint16_t channels;
        uint16_t bits;
        uint32_t rate;
    };
    // Each shape departs from the accepted one in a single respect: one channel, 24 bits, or 48
    // kHz.
    for (const auto& [channels, bits, rate] : {Shape{1, 16, 44'100}, {2, 24, 44'100}, {2, 16, 48'000}}) {
        constexpr size_t kApeBitsAndChannels = 68;
        if (GetParam().extension == kApe.extension) {
            // For APE the header is patched instead: bits at 68, channels at 70 and the rate at
            // 72, all little-endian. The file is written anew for each shape, so the patches do
            // not add up.
            PatchFile(WriteFile(path, SawtoothApe()), kApeBitsAndChannels,
                      BytesOf(std::array<Le16, 2>{bits, channels}));
            PatchFile(path, kApeBitsAndChannels + 4, BytesOf(Le32(rate)));
        } else {
            WriteAudio(path, WavFile(Tones(600), {}, channels, bits, rate));
        }
        EXPECT_EQ(TryMount(WriteSheet()), GetParam().otherShape) << channels << ' ' << bits << ' ' << rate;
    }
}

TEST_P(CompressedAudio, DamageFailsItsOwnReadsAndPrintsNothing)
{
    const Bytes samples = Encode("disc");
    const Path path = folder / Name("disc");
    const Bytes good = ReadFile(path);
    const auto countFailures = [&] {
        const Drive drive = Mount<IDVModuleCDImage>(WriteSheet());
        int failures = 0;
        // 258 is 43 * 6, so the last step gives 258 % 258 = 0 and reads the first sectors once
        // more, after the damaged ones.
        for (size_t step = 0; step <= kWholeSectors; step += 6) {
            const size_t sector = step % kWholeSectors;
            Bytes read;
            const HRESULT status = TryReadRaw(drive, sector, 6, CDDA, &read);
            failures += status == E_FAIL;
            // A read has to fail or give the right samples. Sector 0 is compared even if its read
            // failed, because the damage lies far behind it and must not spoil it, neither before
            // nor after other reads have failed.
            if (status != E_FAIL || sector == 0) {
                EXPECT_TRUE(SameBytes(read, Slice(samples, sector * kRawSectorSize, 6 * kRawSectorSize)))
                    << sector;
            }
        }
        return failures;
    };

    testing::internal::CaptureStderr();
    PatchFile(path, good.size() * 2 / 3, RandomBytes(20));
    EXPECT_GT(countFailures(), 0);
    WriteFile(path, Slice(good, 0, good.size() * 2 / 3));
    EXPECT_GT(countFailures(), 0);
    // Twenty bytes do not even hold the headers, so here the mount fails and not a later read.
    WriteFile(path, Slice(good, 0, 20));
    EXPECT_EQ(TryMount(WriteSheet()),
              GetParam().extension == kFlac.extension ? E_FAIL : ERR_DVMODULE_OPEN_FAILD);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(, CompressedAudio, testing::Values(kApe, kFlac, kWavPack), ByName());

/// As versions before 5 wrote it: without the checksum that ends each block.
Bytes WithoutBlockChecksums(ByteView file)
{
    constexpr size_t kSizeOffset = 4;
    constexpr size_t kChecksumFlagOffset = 27;
    Bytes old;
    while (!file.empty()) {
        // The size field leaves out the first 8 bytes of the block. The checksum stands at the end
        // and takes 4 or 6 bytes with its head; 0x2F and a 1 at four bytes before the end tell the
        // short kind. With that kind a size of 1000 becomes 996, and 1004 of the 1008 bytes are
        // kept.
        const uint32_t size = *RecordAt<Le32>(file, kSizeOffset);
        const size_t checksumSize = file[size + 4] == 0x2F && file[size + 5] == 1 ? 4 : 6;
        Bytes block = Slice(file, 0, size + 8 - checksumSize);
        std::ranges::copy(BytesOf(Le32(size - checksumSize)), &block[kSizeOffset]);
        // This bit announces the checksum, so it has to go together with the bytes.
        block[kChecksumFlagOffset] &= ~0x10;
        Append(old, block);
        file = file.subspan(size + 8);
    }
    return old;
}

TEST(WavPackFiles, DamageThatTheLibraryNoticesLateOrNeverDoesNotPassForSound)
{
    const TempFolder folder;
    const Bytes samples = Tones(100 * 588);
    // A block of 29'400 samples is 50 sectors, so the 100 sectors make two blocks.
    const Path path = WriteAudio(folder / "disc.wv", WavFile(samples), {"--blocksize=29400"});
    WriteFile(folder / "disc.cue", CueSheet("disc.wv", {0}));
    const Bytes old = WithoutBlockChecksums(ReadFile(path));

    // Six tenths into the file the damage falls into the second block: sector 65 has to fail while
    // the 50 sectors of the first block stay good.
    PatchFile(WriteFile(path, old), old.size() * 6 / 10, RandomBytes(4));
    const Drive drive = Mount<IDVModuleCDImage>(path);
    EXPECT_EQ(TryReadRaw(drive, 65, 1), E_FAIL);
    EXPECT_TRUE(SameBytes(ReadRaw(drive, 0, 50), Slice(samples, 0, 50 * kRawSectorSize)));

    PatchFile(WriteFile(path, old), 4, BytesOf(Le32(0)));
    EXPECT_EQ(TryMount(path), ERR_DVMODULE_OPEN_FAILD) << "the second block would pass for the first";
}

TEST(ApeFiles, ClaimsThatWouldCostGigabytesAreRefused)
{
    const TempFolder folder;
    WriteFile(folder / "disc.cue", CueSheet("disc.ape", {0}));
    // 60 and 64 are fields of the header. 80 and 84 are the second and third entries in the table
    // of frame starts, which has four bytes for each frame and begins at 76.
    const std::pair<const char*, size_t> fields[] = {{"samples of the last frame", 60},
                                                     {"frames", 64},
                                                     {"start of the second frame", 80},
                                                     {"of the third", 84}};
    for (const auto& [what, offset] : fields) {
        PatchFile(WriteFile(folder / "disc.ape", SawtoothApe()), offset, BytesOf(Le32(200'000'000)));
        EXPECT_EQ(TryMount(folder / "disc.ape"), ERR_DVMODULE_OPEN_FAILD) << what;
    }
}

bool HasLoadedLibav()
{
    // Linux lists the files mapped into the process here, among them shared libraries that were
    // loaded while it ran.
    std::ifstream maps("/proc/self/maps");
    return std::string(std::istreambuf_iterator<char>(maps), {}).find("/libavformat.so") != std::string::npos;
}

TEST(ApeFiles, TheirLibrariesAreLoadedWithTheFirstOfThem)
{
    const auto loadsOnlyForApe = [] {
        const TempFolder folder;
        WriteAudio(folder / "disc.flac", WavFile(Tones(10 * 588)));
        WriteFile(folder / "disc.ape", SawtoothApe());
        WriteFile(folder / "flac.cue", CueSheet("disc.flac", {0}));
        WriteFile(folder / "ape.cue", CueSheet("disc.ape", {0}));
        ReadCooked(Mount<IDVModuleCDImage>(WriteFile(folder / "disc.iso", SomeIso())), 16, 1);
        ReadRaw(Mount<IDVModuleCDImage>(folder / "flac.cue"), 0, 1);
        // The exit code tells which half failed: 1 if the libraries came in with the ISO or the
        // FLAC file, 2 if the APE file was read without them.
        if (HasLoadedLibav())
            return 1;
        ReadRaw(Mount<IDVModuleCDImage>(folder / "ape.cue"), 0, 1);
        return HasLoadedLibav() ? 0 : 2;
    };
    // In a process of its own, which has met no APE file before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs the test program afresh, so libraries that other tests loaded are
    // not there. _Exit runs no destructors, but the folder belongs to the lambda and is gone by
    // then.
    EXPECT_EXIT(std::_Exit(loadsOnlyForApe()), testing::ExitedWithCode(0), "");
}

/// Writes the samples as Python's `wave` does, with a header for so many channels of so many bytes.
Path WriteWithPythonWave(const Path& path, ByteView samples, int channels, int sampleBytes)
{
    const TempFolder folder;
    // The samples are not converted: a header for other channels or widths is put in front of the
    // same bytes.
    MustRun({"python3", "-c",
             "import sys, wave\n"
             "with wave.open(sys.argv[1], 'wb') as out:\n"
             "    out.setnchannels(int(sys.argv[3]))\n"
             "    out.setsampwidth(int(sys.argv[4]))\n"
             "    out.setframerate(44100)\n"
             "    out.writeframes(open(sys.argv[2], 'rb').read())\n",
             path, WriteFile(folder / "samples", samples), std::to_string(channels),
             std::to_string(sampleBytes)});
    return path;
}

/// Has `wavpack` pack the file and `wvunpack` write a header of its own.
Path Rewrapped(const Path& wav, const Path& path, const Command& options = {})
{
    const TempFolder folder;
    Command pack{"wavpack", "-q", "-y", "-r"};
    pack.insert(pack.end(), options.begin(), options.end());
    pack.insert(pack.end(), {wav, "-o", folder / "packed.wv"});
    MustRun(pack);
    MustRun({"wvunpack", "-q", "-y", folder / "packed.wv", "-o", path});
    return path;
}

TEST(WavFiles, OnlyStereoOfSixteenBitsIsTakenHoweverTheHeaderSaysIt)
{
    const TempFolder folder;
    const Bytes samples = Tones(10 * 588);
    WriteFile(folder / "plain.wav", WavFile(samples));
    const Path python = WriteWithPythonWave(folder / "python.wav", samples, 2, 2);
    // The first has a "junk" chunk before "fmt ", the second WAVE_FORMAT_EXTENSIBLE for its channel mask. The
    // third has an odd chunk without the byte that should pad it.
    const Path taken[] = {python, Rewrapped(python, folder / "junk.wav"),
                          Rewrapped(python, folder / "extensible.wav", {"--channel-order=FC,LFE"}),
                          WriteFile(folder / "unpadded.wav",
                                    WavFile(samples, ToBytes(std::string_view("LIST\5\0\0\0INFOx", 13)))),
                          folder / "rf64.wav"};
    // As it is written beyond 4 GiB, with its sizes in "ds64" and a chunk after the samples.
    MustRun({"ffmpeg", "-v", "error", "-i", python, "-rf64", "always", "-metadata", "title=x", "-write_bext",
             "1", folder / "rf64.wav"});
    Bytes rf64 = ReadFile(folder / "rf64.wav");
    Append(rf64, ToBytes("LIST"));
    // With its head of 8 bytes the chunk is exactly one sector long. If it were taken for sound,
    // the track would have 11 sectors and the next would start at 21 instead of 20.
    Append(rf64, Le32(kRawSectorSize - 8));
    rf64.resize(rf64.size() + kRawSectorSize - 8);
    WriteFile(folder / "rf64.wav", rf64);
    for (const Path& path : taken) {
        const Drive drive = Mount<IDVModuleCDImage>(
            WriteFile(folder / "disc.cue", CueSheetOfFiles({"plain.wav", path.filename(), "plain.wav"})));
        EXPECT_THAT(TrackStarts(drive), ElementsAre(0, 10, 20, 30)) << path;
        EXPECT_TRUE(SameBytes(ReadRaw(drive, 10, 10), samples)) << path;
    }

    // The first 12 bytes are the RIFF head up to WAVE, so the data chunk follows with no format
    // chunk before it.
    Bytes withoutFormat = Slice(WavFile(samples), 0, 12);
    Append(withoutFormat, ToBytes("data"));
    Append(withoutFormat, Le32(samples.size()));
    Append(withoutFormat, samples);
    const Path deepFlac = WriteAudio(folder / "deep.flac", WavFile(samples, {}, 2, 24));
    MustRun({"flac", "-s", "-d", "-f", deepFlac, "-o", folder / "deep flac.wav"});
    const Path refused[] = {WriteWithPythonWave(folder / "deep.wav", samples, 2, 3),
                            WriteWithPythonWave(folder / "mono.wav", samples, 1, 2),
                            WriteWithPythonWave(folder / "narrow.wav", samples, 2, 1),
                            WriteFile(folder / "fast.wav", WavFile(samples, {}, 2, 16, 48'000)),
                            folder / "deep flac.wav",
                            WriteFile(folder / "bare.wav", withoutFormat)};
    for (const Path& path : refused) {
        EXPECT_EQ(TryMount(WriteFile(folder / "disc.cue",
                                     CueSheetOfFiles({"plain.wav", path.filename(), "plain.wav"}))),
                  ERR_IMAGE_WAV_NOT_SUPPORT)
            << path;
        EXPECT_EQ(TryMount(path), ERR_IMAGE_WAV_NOT_SUPPORT) << path;
    }
}

TEST(WavFiles, TheSamplesAreThoseOfTheDataChunk)
{
    const TempFolder folder;
    const Bytes samples = Tones(10 * 588);
    // The chunk has 5 bytes and one of padding, and its contents spell the name of the data chunk.
    // A reader that searched for the word instead of stepping from chunk to chunk would begin
    // there.
    const Bytes list = ToBytes(std::string_view("LIST\5\0\0\0data!\0", 14));
    Bytes trailed = WavFile(samples);
    Append(trailed, list);
    // The header claims no samples at all, yet samples follow, and they have to count up to the
    // end of the file.
    Bytes piped = WavFile({});
    Append(piped, samples);
    WriteTree(folder.Get(), {{"1.wav", WavFile(samples, list)},
                             {"2.wav", trailed},
                             {"3.wav", WavFile({})},
                             {"4.wav", Slice(WavFile({}), 0, 30)},
                             {"5.wav", piped},
                             {"6.wav", Slice(WavFile(Tones(20 * 588)), 0, 44 + samples.size())}});

    const Drive drive = Mount<IDVModuleCDImage>(WriteFile(
        folder / "all.cue", CueSheetOfFiles({"1.wav", "2.wav", "3.wav", "4.wav", "5.wav", "6.wav"})));
    // 3.wav has no samples and 4.wav ends inside its header, so both become tracks of no length at
    // 20. 6.wav claims 20 sectors but holds 10, and gives those 10.
    EXPECT_THAT(TrackStarts(drive), ElementsAre(0, 10, 20, 20, 20, 30, 40));
    for (const uint64_t start : {0, 10, 20, 30})
        EXPECT_TRUE(SameBytes(ReadRaw(drive, start, 10), samples));

    // Without a sheet it has no tracks, and so passes for raw data.
    const Drive bare = Mount<IDVModuleCDImage>(folder / "1.wav");
    EXPECT_EQ(TryReadRaw(bare, 0, 10, CDDA), E_FAIL);
    // The header is left out even here: sector 0 begins with the first sample.
    EXPECT_TRUE(SameBytes(ReadRaw(bare, 0, 10, YellowMode2), samples));
}

} // namespace
} // namespace NTest
