// RAR 5 archives of our own writer, which shares its records and cipher with the reader: unar has to
// unpack each before it proves anything.
#include "archivelib/rar/blake2sp.h"
#include "archivelib/rar/rar5_header_reader.h"
#include "platform/text.h"
#include "support/archives.h"
#include "support/engine.h"
#include "support/programs.h"
#include "support/rar5_writer.h"

#include <random>

using namespace NDVModule;

namespace NTest {
namespace {

// The writer and unar take the password as UTF-8, the engine takes it as UTF-16.
const std::string kPassword = NPlatform::ToUtf8(kArchivePassword);

struct Rar5Archive {
    const char* name;
    Rar5Options options;
    bool compressed = false;
    /// Without the last item: behind an empty item or a folder, unar loses its place in a solid stream.
    bool shortStream = false;
};

// The volumes of 3000 bytes are smaller than the stored item of 5000, so at least one item has to
// run on from one volume into the next.
const Rar5Archive kArchives[] = {
    {"Stored", {}},
    {"Volumes", {.volumeSize = 3000}},
    {"Encrypted", {.password = kPassword}},
    {"EncryptedVolumes", {.volumeSize = 3000, .password = kPassword}},
    {"EncryptedHeaders", {.password = kPassword, .encryptHeaders = true, .comment = "behind the key"}},
    {"Blake2sp", {.hash = Rar5Hash::Blake2sp}},
    {"EncryptedBlake2sp", {.password = kPassword, .hash = Rar5Hash::Blake2sp}},
    {"Commented", {.comment = "grüße\nzweite Zeile"}},
    {"Lz", {}, true},
    {"Solid", {.solid = true}, true, true},
    {"SolidVolumes", {.solid = true, .volumeSize = 2000}, true, true},
    {"LzEncryptedHeaders", {.password = kPassword, .encryptHeaders = true}, true},
};

Tree SomeTree()
{
    // A name that ends in a slash is a folder. The random item gains nothing from packing, and the
    // names beyond ASCII have to come through unchanged.
    return {{"a", CompressibleBytes(5000, 1)},
            {"empty", {}},
            {"süb/", {}},
            {"süb/b", RandomBytes(2500, 2)},
            {"süb/c", CompressibleBytes(7000, 3)}};
}

class Rar5Written : public testing::TestWithParam<Rar5Archive> {};
INSTANTIATE_TEST_SUITE_P(, Rar5Written, testing::ValuesIn(kArchives), ByName());

TEST_P(Rar5Written, ExtractsInUnarAsTheEngineExtractsIt)
{
    const Rar5Options& options = GetParam().options;
    const TempFolder folder;
    Tree tree = SomeTree();
    if (GetParam().shortStream)
        std::erase_if(tree, [](const auto& item) { return item.first == "süb/c"; });
    // With a volume size this can be several files. Only the first is handed over, and the readers
    // have to find the others themselves.
    const auto files = WriteRar5(folder / "x.rar", Rar5ItemsOf(tree, GetParam().compressed), options);
    MustRun({"unar", "-D", "-p", options.password.value_or(""), "-o", folder / "out", files.front()});
    ASSERT_TRUE(SameTree(ReadTree(folder / "out"), tree));

    const std::optional<String> password =
        options.password ? std::optional(NPlatform::FromUtf8(*options.password)) : std::nullopt;
    // The password is given twice: to the open, which needs it for encrypted headers, and to the
    // extraction, which needs it for the data.
    EXPECT_TRUE(SameTree(ExtractTree(Browse(files.front(), password), password), tree));
    // The engine hands a comment over with its closing zero, so the expected text gets one too.
    const String comment = options.comment ? NPlatform::FromUtf8(*options.comment) + u'\0' : u"";
    EXPECT_EQ(CommentOf(Browse(files.front(), password)), comment);
}

TEST(Rar5Items, WithAWrongPasswordFailBeforeAnyByteAndWithDamageFailTheirCheck)
{
    for (const Rar5Hash hash : {Rar5Hash::Crc32, Rar5Hash::Blake2sp}) {
        const TempFolder folder;
        const Tree tree{{"a", RandomBytes(3000, 1)}, {"b", RandomBytes(100, 2)}};
        // The headers stay readable here, so the archive opens without a password and the wrong
        // one first matters at the items.
        const Path locked =
            WriteRar5(folder / "locked.rar", Rar5ItemsOf(tree), {.password = kPassword, .hash = hash})[0];
        const auto host = MakeObject<ExtractHost>();
        host->password.text = u"wrong";
        ASSERT_EQ(As<IDVArchiveExtractToStream>(Browse(locked))->Extract(nullptr, UINT32_MAX, host.Get()),
                  S_OK);
        EXPECT_EQ(host->results.at(0), ERR_ITEM_PASSWORD);
        EXPECT_EQ(host->results.at(1), ERR_ITEM_PASSWORD);
        EXPECT_TRUE(host->data[0].empty());

        const Path damaged = WriteRar5(folder / "damaged.rar", Rar5ItemsOf(tree), {.hash = hash})[0];
        // The items are stored, so the bytes of the first can be found in the archive as they are,
        // and the one at 1000 is overwritten. Fixed seeds make the new byte the same on every run.
        // The second item is untouched and has to stay good.
        PatchFile(damaged, TextOf(ReadFile(damaged)).find(TextOf(tree.at("a"))) + 1000, RandomBytes(1, 9));
        const auto tester = MakeObject<ExtractHost>();
        ASSERT_EQ(As<IDVArchiveExtractToStream>(Browse(damaged))->Test(nullptr, UINT32_MAX, tester.Get()),
                  S_OK);
        EXPECT_EQ(tester->results.at(0), ERR_ITEM_CRC);
        EXPECT_EQ(tester->results.at(1), S_OK);
    }
}

TEST(Rar5Headers, ThatAreEncryptedNeedTheRightPasswordOfTheOpen)
{
    const TempFolder folder;
    const Path file = WriteRar5(folder / "x.rar", Rar5ItemsOf(SomeTree()),
                                {.password = kPassword, .encryptHeaders = true, .comment = "note"})[0];
    EXPECT_NE(TryBrowse(file, u"wrong"), S_OK);
    EXPECT_EQ(TryBrowse(file, kArchivePassword), S_OK);
    EXPECT_EQ(CommentOf(Browse(file, kArchivePassword)), String(u"note") + u'\0');

    // The reader itself tells a wrong password by the check value.
    const Bytes bytes = ReadFile(file);
    // The callback itself succeeds and only its answer is wrong, so the failure has to come from
    // the reader.
    NRar5::CHeaderReader reader(MakeObject<MemoryInStream>(bytes).Get(), [](SecretText<WCHAR>& answer) {
        answer = SecretText<WCHAR>(String(u"wrong"));
        return S_OK;
    });
    EXPECT_EQ(reader.Open(), ERR_ITEM_PASSWORD);
}

TEST(Rar5Headers, WithFlippedBitsEndInAStatus)
{
    const TempFolder folder;
    const Tree tree{{"a", RandomBytes(300, 1)}, {"dir/", {}}, {"dir/b", RandomBytes(200, 2)}};
    const Bytes good = ReadFile(WriteRar5(folder / "good.rar", Rar5ItemsOf(tree), {.comment = "note"})[0]);
    std::mt19937 random(1);
    // The rounds take one, two and three flips in turn, and the fixed seed makes a failing round
    // fail again on the next run. The statuses are mostly ignored: what counts is that the calls
    // return.
    for (int round = 0; round < 200; ++round) {
        Bytes damaged = good;
        for (int flip = 0; flip < 1 + round % 3; ++flip)
            damaged[random() % damaged.size()] ^= 1 << random() % 8;
        const Path file = WriteFile(folder / "x.rar", damaged);
        ComPtr<IDVArchiveBase> archive;
        if (TryBrowse(file, {}, &archive) != S_OK)
            continue;
        std::ignore = CommentOf(archive);
        const auto host = MakeObject<ExtractHost>();
        std::ignore = As<IDVArchiveExtractToStream>(archive)->Test(nullptr, UINT32_MAX, host.Get());
        NRar5::CHeaderReader reader(MakeObject<MemoryInStream>(damaged).Get(), nullptr);
        if (reader.Open() != S_OK)
            continue;
        // The loop ends at a failure, or when Next succeeds without giving a header, which is the
        // end of the archive.
        for (std::optional<NRar5::FileHeader> header; reader.Next(header) == S_OK && header;) {
            // Equal is allowed, since an item without data may stand at the very end.
            EXPECT_LE(header->dataPosition, damaged.size());
        }
    }
}

TEST(Blake2sp, IsWhatPythonMakesOfEightBlake2sLeavesUnderARoot)
{
    // Blocks of 64 bytes are dealt out to the eight leaves in turn, and the root hashes their
    // digests. Of 513 bytes the last goes to leaf 512 // 64 % 8 = 0, behind that leaf's first
    // block. Of the leaves only the eighth is marked as the last node.
    const std::string script =
        "import hashlib, sys\n"
        "data = sys.stdin.buffer.read()\n"
        "for size in map(int, sys.argv[1:]):\n"
        "    leaves = [hashlib.blake2s(fanout=8, depth=2, node_offset=i, node_depth=0, inner_size=32,\n"
        "                              last_node=i == 7) for i in range(8)]\n"
        "    for block in range(0, size, 64):\n"
        "        leaves[block // 64 % 8].update(data[block:min(size, block + 64)])\n"
        "    root = hashlib.blake2s(fanout=8, depth=2, node_offset=0, node_depth=1, inner_size=32, "
        "last_node=True)\n"
        "    for leaf in leaves:\n"
        "        root.update(leaf.digest())\n"
        "    print(root.hexdigest())\n";
    // These lie on both sides of one block and of a full round of 8 * 64 = 512 bytes. The largest
    // has to stand last, because back() sets how much data there is.
    const std::vector<size_t> sizes{0, 1, 63, 64, 65, 511, 512, 513, 1024, 4103, 100'000};
    const Bytes data = RandomBytes(sizes.back());
    std::vector<std::string> command{"python3", "-c", script};
    for (const size_t size : sizes)
        command.push_back(std::to_string(size));
    // Python reads the data once and prints a line for each size in the order of its arguments, so
    // the loop below has to keep to the same order.
    std::istringstream expected(MustRun(command, {.input = std::string(TextOf(data))}));
    for (const size_t size : sizes) {
        NRar5::Blake2sp hash;
        // In pieces that do not fall on blocks.
        for (size_t at = 0; at < size; at += 777)
            hash.Update(ByteView(data).subspan(at, std::min<size_t>(777, size - at)));
        std::string hex;
        for (const uint8_t byte : hash.Final()) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", byte);
            hex += digits;
        }
        std::string line;
        std::getline(expected, line);
        EXPECT_EQ(hex, line) << size;
    }
}

} // namespace
} // namespace NTest
