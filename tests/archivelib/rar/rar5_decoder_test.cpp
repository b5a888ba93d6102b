// The packer shares its tables with the decoder; rar5_test.cpp has unar unpack what it makes.
#include "archivelib/rar/rar5_decoder.h"

#include "frame/memory_stream.h"
#include "support/engine.h"
#include "support/machine_code.h"
#include "support/programs.h"
#include "support/rar5_packer.h"
#include "support/rar5_writer.h"

#include <bit>
#include <random>

using namespace NRar::V5;

namespace NTest {
namespace {

/// Text, then records of noise that recur at short and long distances.
Bytes VariedBytes(size_t textSize, uint64_t seed = 1)
{
    Bytes bytes = CompressibleBytes(textSize, seed);
    bytes.resize(bytes.size() + 1000, 'x');
    const Bytes noise = RandomBytes(1600, seed);
    Append(bytes, noise);
    // 37 and 100 share no factor, so every hundred records visit each 16-byte slot of the noise
    // once, in scattered order. Record 27 starts at 999 % 100 * 16 = 1584 and asks for 43 bytes
    // where the noise has only 16 left, so Slice has to stop at the end.
    for (size_t record = 0; record < 400; ++record)
        Append(bytes, Slice(noise, record * 37 % 100 * 16, 16 + record % 50));
    // This copy reaches back over everything in between: with 200'000 bytes of text that is more
    // than 200'000 bytes, beyond a dictionary of 128 KiB.
    Append(bytes, Slice(bytes, 0, textSize / 2));
    return bytes;
}

/// Repeats further back than the older versions reach, in more bytes than the window holds.
Bytes FarRepeats(size_t distance)
{
    Bytes period = RandomBytes(10'000);
    period.resize(distance, 'x');
    Bytes bytes;
    for (int round = 0; round < 2; ++round)
        Append(bytes, period);
    Append(bytes, Slice(period, 0, 20'000));
    return bytes;
}

/// Calls on both sides of the 16 MiB at which their places go round, with nothing much around them.
Bytes CallsAround16MiB()
{
    Bytes bytes(17 * MiB);
    const Bytes code = MachineCode(200'000);
    std::ranges::copy(code, bytes.begin() + 16 * MiB - code.size() / 2);
    return bytes;
}

/// Branches with links among other instructions.
Bytes ArmCode(size_t size)
{
    std::mt19937 random(2);
    Bytes code;
    // About two words in three get 0xEB as their top byte, which marks a branch with link that is
    // always taken, and a small offset under it. The others stay below 0x100 and cannot pass for
    // one.
    while (code.size() < size)
        Append(code, Le32(random() % 3 ? 0xEB000000 | random() % 0x1000 : random() % 0x100));
    return code;
}

uint8_t PowerOf(uint64_t dictionary)
{
    // Gives the shift that makes the dictionary out of the smallest one: the smallest gives 0,
    // four times as much gives 2. It holds for powers of two only, since three times the smallest
    // would give 0 as well.
    return static_cast<uint8_t>(std::countr_zero(dictionary / kSmallestDictionary));
}

HRESULT Decode(CDecoder& decoder, ByteView packed, uint64_t size, bool solid, Bytes& data,
               uint64_t dictionary = 4 * MiB)
{
    const std::array<uint8_t, 2> properties{PowerOf(dictionary), solid};
    // Must accepts no failure here, so a dictionary that is too large has to show in the result of
    // Code.
    Must(decoder.SetDecoderProperties2(properties.data(), properties.size()));
    data.clear();
    return decoder.Code(MakeObject<MemoryInStream>(packed).Get(), MakeObject<MemoryOutStream>(data).Get(),
                        nullptr, &size, nullptr);
}

struct Stream {
    const char* name;
    Rar5PackSettings settings;
    std::vector<Bytes> items; ///< One solid stream.
};

// In Solid the last item equals the first, but more than 300'000 bytes lie between them, so the
// 256 KiB dictionary no longer reaches it. The empty item must leave the stream intact for the one
// behind it.
std::vector<Stream> Streams()
{
    using enum Rar5Filter;
    return {
        {"Matches", {.dictionarySize = 128 * KiB}, {VariedBytes(200'000)}},
        {"FarMatches", {.dictionarySize = 8 * MiB}, {FarRepeats(5 * MiB)}},
        {"Delta", {.filter = Delta, .deltaChannels = 1}, {VariedBytes(100'000)}},
        {"DeltaOf3", {.filter = Delta, .deltaChannels = 3}, {RandomBytes(100'000)}},
        {"DeltaOf32", {.filter = Delta, .deltaChannels = 32}, {VariedBytes(70'000)}},
        {"E8", {.filter = E8}, {MachineCode(300'000)}},
        {"E8E9", {.filter = E8E9}, {MachineCode(300'000)}},
        {"Arm", {.filter = Arm}, {ArmCode(200'000)}},
        {"Solid",
         {.dictionarySize = 256 * KiB},
         {VariedBytes(40'000), {}, VariedBytes(300'000, 2), ToBytes("a"), VariedBytes(40'000)}},
        {"SolidWithAFilter", {.filter = E8}, {MachineCode(100'000), MachineCode(70'000), MachineCode(5)}},
    };
}

TEST(Rar5Decoder, UndoesWhatThePackerDid)
{
    // One decoder serves all streams in turn, so the first item of each, which is not solid, has
    // to clear what the stream before left behind.
    const auto decoder = MakeObject<CDecoder>();
    for (const Stream& stream : Streams()) {
        SCOPED_TRACE(stream.name);
        // The packer lives as long as its stream, because later items may refer to earlier ones.
        Rar5Packer packer(stream.settings);
        for (size_t index = 0; index < stream.items.size(); ++index) {
            const Bytes& item = stream.items[index];
            Bytes data;
            ASSERT_EQ(Decode(*decoder, packer.Pack(item), item.size(), index != 0, data,
                             stream.settings.dictionarySize),
                      S_OK);
            ASSERT_TRUE(SameBytes(data, item)) << index;
        }
    }
}

TEST(Rar5Items, WithEachFilterComeOutOfUnarAsOutOfTheEngine)
{
    using enum Rar5Filter;
    const std::vector<Rar5Item> separate{{"delta", VariedBytes(100'000), true, Delta},
                                         {"e8", MachineCode(150'000), true, E8},
                                         {"e8e9", MachineCode(150'000), true, E8E9},
                                         {"arm", ArmCode(150'000), true, Arm},
                                         {"e8 far", CallsAround16MiB(), true, E8}};
    // A solid stream has one filter, and places count from the start of each item.
    const std::vector<Rar5Item> solid{{"a", MachineCode(100'000), true}, {"b", MachineCode(70'000), true}};
    for (const auto& [items, options] : {std::pair{separate, Rar5Options{.pack = {.deltaChannels = 5}}},
                                         {solid, Rar5Options{.solid = true, .pack = {.filter = E8E9}}}}) {
        const TempFolder folder;
        const Path file = WriteRar5(folder / "x.rar", items, options)[0];
        Tree expected;
        for (const Rar5Item& item : items)
            expected[item.name] = item.data;
        // unar goes first and under ASSERT: if it cannot unpack the archive, agreement of the
        // engine with our own writer proves nothing. -D keeps it from putting a folder around the
        // items.
        MustRun({"unar", "-D", "-o", folder / "out", file});
        ASSERT_TRUE(SameTree(ReadTree(folder / "out"), expected));
        EXPECT_TRUE(SameTree(ExtractTree(Browse(file)), expected));
    }
}

TEST(Rar5Decoder, ACutOffItemYieldsOnlyItsOwnBytesAndEndsItsSolidStream)
{
    const auto decoder = MakeObject<CDecoder>();
    // Both items use seed 1 and so share their noise, which lets packed[1] refer back into
    // items[0]. The first item, roughly 919'000 bytes, fits into the 1 MiB window whole.
    const std::vector<Bytes> items{VariedBytes(600'000), VariedBytes(100)};
    Rar5Packer packer({.dictionarySize = 1 * MiB});
    const std::vector<Bytes> packed{packer.Pack(items[0]), packer.Pack(items[1])};
    Bytes data;
    for (const size_t kept : {size_t{0}, size_t{2}, size_t{3}, packed[0].size() / 2, packed[0].size() - 20}) {
        EXPECT_EQ(Decode(*decoder, Slice(packed[0], 0, kept), items[0].size(), false, data), S_FALSE);
        // However much came out has to be a true beginning of the item; how much that is stays
        // open.
        EXPECT_TRUE(SameBytes(data, Slice(items[0], 0, data.size())));
        // This item is whole, but the one it continues is not, so the decoder has to refuse it.
        EXPECT_EQ(Decode(*decoder, packed[1], items[1].size(), true, data), S_FALSE);
    }
    // More than the item holds is not made up either.
    EXPECT_EQ(Decode(*decoder, packed[0], items[0].size() + 1, false, data), S_FALSE);
    // A new stream has nothing of the old one to refer to.
    EXPECT_EQ(Decode(*decoder, packed[0], items[0].size(), false, data), S_OK);
    // The first item was decoded whole a moment ago. Now that the second claims to begin a stream,
    // its references must fail instead of finding those old bytes.
    EXPECT_EQ(Decode(*decoder, packed[1], items[1].size(), false, data), S_FALSE);
}

TEST(Rar5Decoder, RefusesDamagedBlockHeadsAndTooLargeADictionary)
{
    const auto decoder = MakeObject<CDecoder>();
    const Bytes item = VariedBytes(3000);
    const Bytes good = Rar5Packer({}).Pack(item);
    Bytes data;
    ASSERT_EQ(Decode(*decoder, good, item.size(), false, data), S_OK);

    Bytes badCheck = good;
    badCheck[1] ^= 1;
    Bytes noTables = good;
    // The same bit is flipped in the check byte, so that the check agrees again and the block has
    // to be refused for its missing tables.
    noTables[0] &= ~kBlockHasTables;
    noTables[1] ^= kBlockHasTables;
    Bytes fourSizeBytes = good;
    fourSizeBytes[0] |= 3 << kBlockSizeBytesShift;
    for (const Bytes& damaged : {badCheck, noTables, fourSizeBytes}) {
        EXPECT_EQ(Decode(*decoder, damaged, item.size(), false, data), S_FALSE);
        EXPECT_TRUE(data.empty());
    }

    // The claim is refused before any memory is taken for it, and the stream with it.
    EXPECT_EQ(Decode(*decoder, good, item.size(), false, data, 2 * kLargestDictionary), E_NOTIMPL);
    // The dictionary is acceptable this time, but the item continues the refused stream. The
    // refusal stands until an item that is not solid begins a new one.
    EXPECT_EQ(Decode(*decoder, good, item.size(), true, data), E_NOTIMPL);
    EXPECT_EQ(Decode(*decoder, good, item.size(), false, data, kLargestDictionary), S_OK);
    const uint8_t tooFew = 0;
    EXPECT_EQ(decoder->SetDecoderProperties2(&tooFew, 1), E_INVALIDARG);
}

TEST(Rar5Decoder, TakesTheDistanceCodeOfVersion1AndFractionsOfTheDictionary)
{
    const auto decoder = MakeObject<CDecoder>();
    const Bytes item = VariedBytes(300'000);
    const Bytes packed = Rar5Packer({.dictionarySize = 8 * GiB}).Pack(item);
    const auto decode = [&](uint8_t power, uint8_t flags, Bytes& data) {
        const std::array<uint8_t, 2> properties{power, flags};
        Must(decoder->SetDecoderProperties2(properties.data(), properties.size()));
        uint64_t size = item.size();
        return decoder->Code(MakeObject<MemoryInStream>(packed).Get(),
                             MakeObject<MemoryOutStream>(data).Get(), nullptr, &size, nullptr);
    };
    // Five bits from bit 3 upwards count the 32nds added to the power of two. 2 GiB with 31 of
    // them is 3.9375 GiB and is taken; 4 GiB with a single one is 4.125 GiB and is not.
    constexpr uint8_t kWholeDictionary = 31 << 3;
    Bytes data;
    EXPECT_EQ(decode(PowerOf(2 * GiB), kPropertyVersion1 | kWholeDictionary, data), S_OK);
    EXPECT_TRUE(SameBytes(data, item));
    EXPECT_EQ(decode(PowerOf(4 * GiB), kPropertyVersion1 | 1 << 3, data), E_NOTIMPL);
    data.clear();
    // Without the version 1 flag the same bytes are read with the older distance code and no
    // longer make sense.
    EXPECT_EQ(decode(PowerOf(4 * MiB), 0, data), S_FALSE);
}

TEST(Rar5Items, WithTooLargeADictionaryAreAnUnsupportedMethod)
{
    const TempFolder folder;
    const Tree tree{{"big", VariedBytes(1000)}, {"small", VariedBytes(1000, 2)}};
    std::vector<Rar5Item> items = Rar5ItemsOf(tree, /*compressed=*/true);
    const Path big = WriteRar5(folder / "big.rar", {items[0]}, {.pack = {.dictionarySize = 8 * GiB}})[0];
    const Path small = WriteRar5(folder / "small.rar", {items[1]}, {.pack = {.dictionarySize = 4 * GiB}})[0];
    for (const auto& [file, result] :
         {std::pair{big, HRESULT{NDVModule::kItemUnsupportedMethod}}, {small, S_OK}}) {
        const auto host = MakeObject<ExtractHost>();
        // Test as a whole succeeds for both archives; the refusal reaches the host as the result
        // of the item.
        ASSERT_EQ(
            As<NDVModule::IDVArchiveExtractToStream>(Browse(file))->Test(nullptr, UINT32_MAX, host.Get()),
            S_OK);
        EXPECT_EQ(host->results.at(0), result) << file;
    }
}

} // namespace
} // namespace NTest
