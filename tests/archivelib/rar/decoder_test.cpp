// The writer shares tables, the PPMd model and the filters with the decoder, so another program has to unpack
// each archive before it proves anything.
#include "archivelib/rar/decoder.h"

#include "support/engine.h"
#include "support/machine_code.h"
#include "support/programs.h"
#include "support/rar_writer.h"

#include <random>

using namespace NRar;
using enum NRar::FilterKind;
using enum NTest::RarMethod;

namespace NTest {
namespace {

using Items = std::vector<RarItem>;

/// Text, runs, noise and records of one size: every kind of match is in it.
Bytes VariedBytes(size_t textSize, uint64_t seed = 1)
{
    // The result is always 5800 bytes longer than textSize: 1000 of the run, 1600 of noise and 200
    // records of 16. Sizes of filters and limits in the tests have to allow for that.
    Bytes bytes = CompressibleBytes(textSize, seed);
    bytes.resize(bytes.size() + 1000, 'x');
    const Bytes noise = RandomBytes(1600, seed);
    Append(bytes, noise);
    // 37 and 100 share no factor, so each hundred steps visit all 100 records of the noise once,
    // out of order: records 0, 37, 74, 11 and so on. Neighbours in the output are thus not
    // neighbours in the noise, and the first hundred repeats only 16 bytes at a time.
    for (size_t record = 0; record < 200; ++record)
        Append(bytes, Slice(noise, record * 37 % 100 * 16, 16));
    return bytes;
}

/// Repeats at the greatest distance, in more bytes than the window holds at a time.
Bytes FarRepeats()
{
    // The noise occurs once per period, so its only earlier copy lies exactly kDictionarySize
    // back. A window that is one byte short, or wraps wrongly, gives other bytes.
    Bytes period = RandomBytes(10'000);
    period.resize(kDictionarySize, 'x');
    Bytes bytes;
    for (int round = 0; round < 3; ++round)
        Append(bytes, period);
    return bytes;
}

/// They fill a PPMd model with lists that keep growing, so the order in which free blocks are joined shows.
Bytes RandomLetters(size_t size)
{
    Bytes letters = RandomBytes(size);
    // Leaves 24 different values, 0 to 23.
    for (uint8_t& letter : letters)
        letter %= 24;
    return letters;
}

RarItem Filtered(std::string name, Bytes data, RarMethod method, std::vector<RarFilter> filters)
{
    return {.name = name, .data = data, .method = method, .filters = filters};
}

/// No folder among them: unar would lose its place in the stream.
Items SolidItems()
{
    // "b" equals "a" and "g" equals "d", so matches can reach back into earlier items, and from Lz
    // into what PPMd has written. The order also makes the decoder change its method between items
    // of one stream.
    return {{"a", VariedBytes(40'000), Lz},   {"b", VariedBytes(40'000), Lz},
            {"c", VariedBytes(100, 2), Lz},   {"d", VariedBytes(40'000, 3), Ppm},
            {"e", VariedBytes(500, 4), Ppm},  {"f", VariedBytes(100'000, 5), Mixed},
            {"g", VariedBytes(40'000, 3), Lz}};
}

// One case of the test below. The items are made by a function, so that their data is built when
// the case runs and not when the program starts.
struct Archive {
    const char* name;
    Items (*items)();
    RarOptions options;
};

const Archive kArchives[] = {
    {"Separate",
     []() -> Items {
         // Besides one item for each method there are the ends of the range: no data at all, a
         // single byte for PPMd, a folder and an item without a method.
         return {{"lz", VariedBytes(400'000), Lz},
                 {"empty", {}, Lz},
                 {"ppm", VariedBytes(100'000), Ppm},
                 {"folder/"},
                 {"one", {'1'}, Ppm},
                 {"stored", RandomBytes(100)},
                 {"mixed", VariedBytes(200'000), Mixed}};
     }},
    {"BeyondTheWindow",
     []() -> Items {
         return {{"lz", FarRepeats(), Lz}};
     }},
    {"Solid", SolidItems, {.solid = true}},
    {"SolidVolumes", SolidItems, {.solid = true, .volumeSize = 16'000}},
    {"PpmThatRunsOutOfMemory",
     []() -> Items {
         // Half a million random letters do not fit a model of 1 MiB, so it runs out of memory
         // within the item, and the decoder has to do then just what the writer did.
         return {{"letters", RandomLetters(500'000), Ppm}};
     },
     {.ppm = {.order = 3, .memoryMiB = 1}}},
    {"PpmOfTheLowestOrder",
     []() -> Items {
         return {{"text", VariedBytes(300'000), Ppm}};
     },
     {.ppm = {.order = 2}}},
    {"PpmOfTheHighestOrder",
     []() -> Items {
         return {{"code", MachineCode(300'000), Ppm}};
     },
     {.ppm = {.order = 64, .memoryMiB = 1}}},
    {"Filters",
     []() -> Items {
         // The first stretch starts at an odd offset, 3, and ends at 1003, where the second begins
         // at once. The last ends with the item, at 250,000 + 150,000 = 400,000.
         return {Filtered("x86", MachineCode(400'000), Lz,
                          {{{X86Calls}, 3, 1000},
                           {{X86Calls}, 1003, 1000},
                           {{X86CallsAndJumps}, 40'000, 200'000},
                           {{X86Calls}, 250'000, 150'000}}),
                 Filtered("delta", RandomBytes(50'000), Ppm,
                          {{{Delta, {1}}, 0, 100}, {{Delta, {7}}, 500, 40'001}}),
                 Filtered("noise", RandomBytes(100'000, 0), Lz, {{{Audio, {1}}, 0, 100'000}}),
                 Filtered("audio", VariedBytes(80'000), Mixed,
                          {{{Audio, {2}}, 0, 60'001}, {{Audio, {3}}, 70'000, 9000}})};
     }},
    {"FiltersOfASolidStream",
     []() -> Items {
         // The offsets count from the start of each item, not of the stream they share, so 200 in
         // "b" is not a place in "a".
         return {Filtered("a", MachineCode(5000), Lz, {{{X86Calls}, 100, 4000}}),
                 Filtered("b", MachineCode(5000), Lz, {{{X86Calls}, 200, 4000}})};
     },
     {.solid = true}},
};

class RarArchive : public testing::TestWithParam<Archive> {};
INSTANTIATE_TEST_SUITE_P(, RarArchive, testing::ValuesIn(kArchives), ByName());

// unar judges the archive first. If it does not get the contents back, the writer is wrong and the
// assertion ends the test before the engine is tried.
TEST_P(RarArchive, ExtractsTheSameAsInUnar)
{
    const TempFolder folder;
    const Items items = GetParam().items();
    // A case with volumes gives several files; both programs are handed the first and find the
    // others from there.
    const Path file = WriteRar(folder / "x.rar", items, GetParam().options).front();
    Tree expected;
    for (const RarItem& item : items)
        expected[item.name] = ContentsOf(item);

    // With -D unar adds no folder of its own around the items, so the output compares directly
    // with the expected tree.
    MustRun({"unar", "-D", "-o", folder / "out", file});
    ASSERT_TRUE(SameTree(ReadTree(folder / "out"), expected));
    EXPECT_TRUE(SameTree(ExtractTree(Browse(file)), expected));
}

TEST(RarFilters, PicturesComeOutAsInLibarchive)
{
    // The rows are 300 and 48 bytes wide. Neither stretch ends with a full row: 9001 is 30 rows
    // and 1 byte, 8000 is 166 rows and 32 bytes.
    for (const RarFilter& filter :
         {RarFilter{{Rgb, {300, 0}}, 0, 9001}, RarFilter{{Rgb, {48, 2}}, 100, 8000}}) {
        const TempFolder folder;
        const Path file =
            WriteRar(folder / "x.rar", {Filtered("a", RandomBytes(9001), Lz, {filter})}).front();
        // The bytes expected are those that bsdtar writes to its standard output, not the data
        // given to the writer, which is the picture before the filter.
        EXPECT_TRUE(SameBytes(ExtractTree(Browse(file)).at("a"), ToBytes(MustRun({"bsdtar", "-xOf", file}))));
    }
}

TEST(RarFilters, ItaniumBranchesThatXzMadeAbsoluteAreRestored)
{
    // The two agree on plain calls whose targets do not overflow.
    constexpr uint64_t kOpcode = uint64_t{0xF} << 37;
    // In an Itanium instruction of 41 bits the opcode is in the top four, from bit 37 on, and 5 is
    // the call relative to the current address.
    constexpr uint64_t kCall = uint64_t{5} << 37;
    constexpr uint64_t kShortTarget = uint64_t{0x7FFFF} << 13;
    std::mt19937_64 random(1);
    Bytes code;
    for (int bundle = 0; bundle < 1000; ++bundle) {
        // Half of the instructions are calls for certain, the others have a random opcode. Only
        // the opcode and 19 bits of the target are set, the remaining fields stay zero.
        const auto instruction = [&] {
            return (random() & kShortTarget) | (random() % 2 ? kCall : random() & kOpcode);
        };
        // A bundle has 5 bits of template and three instructions of 41 bits. The middle one begins
        // at bit 46 and so lies across both words: 18 bits in the first and 23 in the second. It
        // is therefore made beforehand and used twice.
        const uint64_t middle = instruction();
        Append(code, Le64(random() % 32 | instruction() << 5 | middle << 46));
        Append(code, Le64(middle >> 18 | instruction() << 23));
    }
    // Two more bundles of zeros bring the 16,000 bytes to 16,032, the length given to the filter
    // below.
    code.resize(code.size() + 32);
    // Packs with the branch filter and unpacks without it, which leaves the converted code. This
    // works because the raw format does not record its filters.
    const std::string absolute = MustRun(
        {"python3", "-c",
         "import lzma, sys; plain = [{'id': lzma.FILTER_LZMA2}]; raw = lzma.FORMAT_RAW\n"
         "packed = lzma.compress(sys.stdin.buffer.read(), raw, filters=[{'id': lzma.FILTER_IA64}] + plain)\n"
         "sys.stdout.buffer.write(lzma.decompress(packed, raw, filters=plain))"},
        {.input = std::string(TextOf(code))});
    // If xz had converted nothing, the comparison at the end would pass without a filter having
    // run.
    ASSERT_NE(ToBytes(absolute), code);

    const TempFolder folder;
    const RarItem item = Filtered("code", ToBytes(absolute), Lz, {{{Itanium}, 0, 16'032}});
    EXPECT_TRUE(SameBytes(ExtractTree(Browse(WriteRar(folder / "x.rar", {item}).front())).at("code"), code));
}

TEST(RarItems, ThatCannotBeDecodedSayWhyAndLeaveTheOthersAlone)
{
    const HRESULT unsupported{NDVModule::kItemUnsupportedMethod};
    const Bytes data = VariedBytes(1000);
    // The data has 6800 bytes, so a stretch of 100,000 runs past its end. The second filter of
    // "overlapping" starts at 50, inside the first, which is an error, while two filters on
    // exactly the same stretch are applied one after the other. The good item comes last, behind
    // all the failures, to show that they do not spread.
    const std::pair<RarItem, HRESULT> cases[] = {
        {{"version 1.5", data, Lz, 15}, unsupported},
        {{"version 2.0", data, Lz, 20}, unsupported},
        {Filtered("unknown program", data, Lz, {{{Delta, {1}}, 0, 10, true}}), unsupported},
        {Filtered("no channels", data, Lz, {{{Delta, {0}}, 0, 10}}), ERR_ITEM_DATA},
        {Filtered("rows of one byte", data, Lz, {{{Rgb, {1}}, 0, 10}}), ERR_ITEM_DATA},
        {Filtered("beyond the end", data, Lz, {{{X86Calls}, 0, 100'000}}), ERR_ITEM_DATA},
        {Filtered("overlapping", data, Lz, {{{X86Calls}, 0, 100}, {{X86Calls}, 50, 100}}), ERR_ITEM_DATA},
        {Filtered("good: two on one stretch", data, Lz, {{{Delta, {4}}, 9, 99}, {{Audio, {1}}, 9, 99}}),
         S_OK},
    };
    const TempFolder folder;
    const auto items = std::views::keys(cases);
    const Path file = WriteRar(folder / "x.rar", {items.begin(), items.end()}).front();
    const auto host = MakeObject<ExtractHost>();
    // The call as a whole succeeds although items fail; the reasons are in the results of the
    // host, by index.
    ASSERT_EQ(As<NDVModule::IDVArchiveExtractToStream>(Browse(file))->Test(nullptr, UINT32_MAX, host.Get()),
              S_OK);
    for (uint32_t index = 0; const auto& [item, result] : cases)
        EXPECT_EQ(host->results.at(index++), result) << item.name;
}

// Decodes one item and replaces data with what came out, which may be a part if the status is not
// S_OK. The single property byte says whether the item goes on from the previous one, so a decoder
// that is used again needs it set before each item.
HRESULT Decode(CDecoder& decoder, ByteView packed, uint64_t size, bool solid, Bytes& data)
{
    const uint8_t properties = solid;
    Must(decoder.SetDecoderProperties2(&properties, sizeof properties));
    data.clear();
    return decoder.Code(MakeObject<MemoryInStream>(packed).Get(), MakeObject<MemoryOutStream>(data).Get(),
                        nullptr, &size, nullptr);
}

TEST(RarDecoder, ACutOffItemYieldsOnlyItsOwnBytesAndEndsItsSolidStream)
{
    // One decoder serves all the rounds, so each also has to start cleanly after the failure
    // before it.
    const auto decoder = MakeObject<CDecoder>();
    for (const RarMethod method : {Lz, Ppm}) {
        const Items items{{"a", VariedBytes(600'000), method}, {"b", VariedBytes(100), method}};
        const std::vector<Bytes> packed = PackRarItems(items, /*solid=*/true);
        Bytes data;
        // From no input at all to all but the last 20 bytes.
        for (const size_t kept : {size_t{0}, size_t{3}, packed[0].size() / 2, packed[0].size() - 20}) {
            EXPECT_EQ(Decode(*decoder, Slice(packed[0], 0, kept), items[0].data.size(), false, data),
                      S_FALSE);
            EXPECT_TRUE(SameBytes(data, Slice(items[0].data, 0, data.size())));
            // The second item is whole, but the stream it continues was broken off, so it may not
            // be decoded against a window with a gap.
            EXPECT_EQ(Decode(*decoder, packed[1], items[1].data.size(), true, data), S_FALSE);
        }
        // A new stream has nothing of the old one to refer to.
        EXPECT_EQ(Decode(*decoder, packed[0], items[0].data.size(), false, data), S_OK);
        // Intact as well, but begun as a stream of its own, it lacks the first item that it was
        // packed to follow.
        EXPECT_EQ(Decode(*decoder, packed[1], items[1].data.size(), false, data), S_FALSE);
    }
}

TEST(RarDecoder, DamagedStreamsEndWithAStatusWithinTheirSize)
{
    const auto decoder = MakeObject<CDecoder>();
    std::mt19937 random(1);
    for (const RarMethod method : {Lz, Ppm}) {
        const std::array item{
            Filtered("", VariedBytes(500), method, {{{Audio, {2}}, 0, 1000}, {{Rgb, {30, 1}}, 2000, 999}})};
        const Bytes packed = PackRarItems(item, /*solid=*/false).front();
        for (int round = 0; round < 500; ++round) {
            Bytes damaged = packed;
            // One bit is flipped per round. Even rounds keep to the first 100 bytes, odd ones may
            // hit any place.
            damaged[random() % (round % 2 ? damaged.size() : 100)] ^= 1 << random() % 8;
            // Every third round claims 1 GiB for an item of 6300 bytes, so the size cannot be what
            // stops the decoder.
            const uint64_t size = round % 3 ? item[0].data.size() : 1 * GiB;
            Bytes data;
            EXPECT_THAT(Decode(*decoder, damaged, size, false, data),
                        testing::AnyOf(S_OK, S_FALSE, E_NOTIMPL));
            EXPECT_LE(data.size(), size);
        }
    }
}

TEST(RarDecoder, StopsWithTheAnswerOfAnOutputThatHasEnough)
{
    // Takes all the bytes and reports them as written, but still answers with a status that is not
    // S_OK. The decoder has to return that very status and not write again.
    struct FullStream : LibraryObject<ISequentialOutStream> {
        int writes = 0;
        HRESULT Write(const void*, uint32_t size, uint32_t* done) noexcept override
        {
            ++writes;
            SetOptional(done, size);
            return EXTRACT_WINDOW_FULL;
        }
    };
    const Bytes packed = PackRarItems(std::array{RarItem{"", Bytes(1 * MiB), Lz}}, /*solid=*/false).front();
    const auto out = MakeObject<FullStream>();
    EXPECT_EQ(MakeObject<CDecoder>()->Code(MakeObject<MemoryInStream>(packed).Get(), out.Get(), nullptr,
                                           nullptr, nullptr),
              EXTRACT_WINDOW_FULL);
    EXPECT_EQ(out->writes, 1);
}

} // namespace
} // namespace NTest
