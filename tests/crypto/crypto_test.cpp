/*
 * Checks the cryptographic code against published vectors and against OpenSSL, which serves as the
 * reference where sizes, offsets or passwords vary. The AES and XTS tests run once for each engine
 * that reports itself usable on this machine; the hash, key derivation, checksum and random pool
 * tests run once. Helpers turn hex digits, counting bytes and raw key bytes into inputs. Refused
 * calls are tested too, mostly by checking that a zeroed output is still zero afterwards.
 */
#include "crypto/crc32.h"
#include "crypto/engines/engine.h"
#include "crypto/random_pool.h"
#include "support/checks.h"
#include "support/data.h"
#include "support/openssl.h"

#include <numeric>
#include <set>

using namespace NCrypto;

namespace NTest {
namespace {

// Takes two digits at a time, so "69c4" gives 0x69 and 0xC4. The number of digits must be even,
// since remove_prefix may not take more than is left.
Bytes FromHex(std::string_view digits)
{
    Bytes bytes;
    for (; !digits.empty(); digits.remove_prefix(2))
        bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(digits.substr(0, 2)), nullptr, 16)));
    return bytes;
}

/// 0, 1, 2 and so on, beginning anew after 255.
Bytes Counting(size_t size)
{
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), uint8_t{0});
    return bytes;
}

// Expands raw key bytes for XTS. SetupXtsKey has to wipe the bytes it is given, and each use of
// this helper checks that it did; the wiped bytes are a local copy, so the caller's remain. Input
// shorter than XtsKeyBytes makes value() throw.
XtsKey XtsKeyOf(ByteView bytes)
{
    XtsKeyBytes keyBytes = RecordAt<XtsKeyBytes>(bytes).value();
    XtsKey key;
    SetupXtsKey(key, keyBytes);
    EXPECT_TRUE(IsAllZeros(keyBytes));
    return key;
}

std::vector<AesEngine> UsableEngines()
{
    std::vector<AesEngine> usable;
    for (const AesEngine* engine : kAesEngines) {
        // Engines this processor can't run are left out here, so no test is created for them and
        // none fails on their account.
        if (engine->isUsable())
            usable.push_back(*engine);
    }
    return usable;
}

using Aes = testing::TestWithParam<AesEngine>;
INSTANTIATE_TEST_SUITE_P(Engines, Aes, testing::ValuesIn(UsableEngines()), ByName());

TEST_P(Aes, GivesTheVectorsOfFips197)
{
    const Bytes key = Counting(32);
    // The three vectors share this plaintext, and their keys are the first 16, 24 or 32 of the
    // counting bytes.
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    const std::map<int, Bytes> cipherByKeySize{{16, FromHex("69c4e0d86a7b0430d8cdb78070b4c55a")},
                                               {24, FromHex("dda97ca4864cdfe06eaf70a0ec0d7191")},
                                               {32, FromHex("8ea2b7ca516745bfeafc49904b496089")}};
    AesKeySchedule schedule;
    for (const auto& [size, cipher] : cipherByKeySize) {
        // A key length may be given in bytes or in bits: 16 and 128, 24 and 192, 32 and 256 must
        // each lead to the same plaintext.
        for (const int length : {size, size * 8}) {
            Bytes block = cipher;
            ASSERT_EQ(AesDecryptKey(key, length, schedule), kAesDone);
            // Input and output are the same block, so an engine must not write output before it is
            // done with the input.
            ASSERT_EQ(AesDecryptBlock(AesBlockView(block), MutableAesBlockView(block), schedule, GetParam()),
                      kAesDone);
            EXPECT_EQ(block, plain) << length;
        }
    }

    Bytes block(kAesBlockSize);
    AesEncryptKey256(std::span(key).first<32>(), schedule);
    ASSERT_EQ(AesEncryptBlock(AesBlockView(plain), MutableAesBlockView(block), schedule, GetParam()),
              kAesDone);
    EXPECT_EQ(block, cipherByKeySize.at(32));
}

TEST_P(Aes, GivesTheXtsVectorsOfIeee1619)
{
    // The two halves of the key are the leading digits of e and of pi.
    const XtsKey key = XtsKeyOf(FromHex("2718281828459045235360287471352662497757247093699959574966967627"
                                        "3141592653589793238462643383279502884197169399375105820974944592"));
    // Vectors 10 to 14, by their first blocks; the next test looks at every byte.
    const std::map<uint64_t, std::string_view> firstBlockByUnit{
        {0xFF, "1c3b3a102f770386e4836c99e370cf9b"},
        {0xFFFF, "77a31251618a15e6b92d1d66dffe7b50"},
        {0xFFFFFF, "e387aaa58ba483afa7e8eb469778317e"},
        {0xFFFFFFFF, "bf53d2dade78e822a4d949a9bc6766b0"},
        {0xFFFFFFFFFF, "64497e5a831e4a932c09be3e5393376d"}};
    for (const auto& [unit, firstBlock] : firstBlockByUnit) {
        Bytes data = Counting(kXtsUnitSize);
        XtsEncrypt(key, data, unit, GetParam());
        EXPECT_EQ(Slice(data, 0, kAesBlockSize), FromHex(firstBlock));
        XtsDecrypt(key, data, unit, GetParam());
        EXPECT_EQ(data, Counting(kXtsUnitSize));
    }
}

TEST_P(Aes, XtsAgreesWithOpenSslAtAnyLengthAddressAndUnit)
{
    // XTS is applied to whole blocks only, and a remainder stays as it was, without ciphertext
    // stealing. Of 20 bytes, 16 are encrypted and 4 are kept; 15 bytes don't change at all.
    for (const size_t size : {0, 15, 16, 20, 416, 512, 1024, 1047, 65536}) {
        // Data that runs over several units makes the unit number grow beyond 32 bits from
        // 0xFFFFFFFF, and wrap to 0 from the highest value.
        for (const uint64_t unit : {uint64_t{0}, uint64_t{0xFFFFFFFF}, ~uint64_t{0}}) {
            const Bytes keyBytes = RandomBytes(sizeof(XtsKeyBytes), size + unit);
            const Bytes plain = RandomBytes(size);
            const size_t inWholeBlocks = size - size % kAesBlockSize;
            Bytes expected = OpenSslXts(Ciphering::Encrypt, keyBytes, Slice(plain, 0, inWholeBlocks), unit);
            // Slice takes a start and a length. This length reaches past the end, so the slice is
            // simply what remains.
            Append(expected, Slice(plain, inWholeBlocks, size));

            // One byte in front moves the data to an odd address, which catches engines that load
            // or store as if it were aligned.
            Bytes storage(1);
            Append(storage, plain);
            const MutableByteView unaligned = std::span(storage).subspan(1);
            XtsEncrypt(XtsKeyOf(keyBytes), unaligned, unit, GetParam());
            EXPECT_TRUE(SameBytes(unaligned, expected)) << size << " bytes from unit " << unit;
            XtsDecrypt(XtsKeyOf(keyBytes), unaligned, unit, GetParam());
            EXPECT_TRUE(SameBytes(unaligned, plain)) << size << " bytes from unit " << unit;
        }
    }
}

TEST(AesSchedule, WithoutAKeyNothingIsWritten)
{
    AesKeySchedule schedule{};
    // The key holds 64 bytes, enough for each of these lengths, so it is the length itself that is
    // refused.
    for (const int length : {0, 20, 64})
        EXPECT_EQ(AesDecryptKey(Counting(64), length, schedule), kAesBadKeyLength);
    EXPECT_TRUE(IsAllZeros(BytesOf(schedule)));

    const Bytes in = Counting(kAesBlockSize);
    std::array<uint8_t, kAesBlockSize> out{};
    // A schedule that is still all zeros counts as having no key. The status must say so, and out
    // must stay untouched.
    EXPECT_EQ(AesEncryptBlock(AesBlockView(in), out, schedule), kAesNoKey);
    EXPECT_EQ(AesDecryptBlock(AesBlockView(in), out, schedule), kAesNoKey);
    EXPECT_TRUE(IsAllZeros(out));
}

TEST(Sha512, GivesTheVectorsOfFips180)
{
    const std::map<std::string, std::string_view> digestByMessage{
        {"abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmn"
         "hijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
        {std::string(1'000'000, 'a'), "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
                                      "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"}};
    for (const auto& [message, expected] : digestByMessage) {
        Sha512Digest digest;
        Sha512(BytesOf(message), digest);
        // Labelled by size, since one of the messages is a million characters long.
        EXPECT_TRUE(SameBytes(digest, FromHex(expected))) << message.size();
    }
}

TEST(Sha512, HmacGivesTheVectorsOfRfc4231)
{
    const struct {
        Bytes key;
        std::string message;
        std::string_view mac;
    } cases[] = {
        {Bytes(20, 0x0B), "Hi There",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
         "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {ToBytes("Jefe"), "what do ya want for nothing?",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
         "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {Bytes(20, 0xAA), std::string(50, '\xDD'),
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39"
         "bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
        {Bytes(131, 0xAA), "Test Using Larger Than Block-Size Key - Hash Key First",
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
         "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
    };
    for (const auto& [key, message, mac] : cases) {
        Sha512Digest digest;
        HmacSha512(key, BytesOf(message), digest);
        EXPECT_TRUE(SameBytes(digest, FromHex(mac))) << message;
    }
}

TEST(Sha512, AgreesWithOpenSslOnEverySideOfABlockBoundary)
{
    for (size_t size = 0; size <= 2 * kSha512BlockSize; ++size) {
        const Bytes data = RandomBytes(size, size);
        Sha512Context context;
        Sha512Digest digest;
        // Two uneven updates exercise the buffering between calls. At 200 bytes the first leaves
        // 66 in the buffer, and the next 134 fill that block and begin another. Below 3 bytes the
        // first update is empty.
        Sha512Update(Slice(data, 0, size / 3), context);
        Sha512Update(Slice(data, size / 3, size), context);
        Sha512Final(digest, context);
        EXPECT_TRUE(SameBytes(digest, OpenSslSha512(data))) << size;

        // Key lengths begin at 1 and pass the block size along the way, so both padded and hashed
        // keys are compared.
        const Bytes key = RandomBytes(size + 1);
        HmacSha512(key, data, digest);
        EXPECT_TRUE(SameBytes(digest, OpenSslHmacSha512(key, data))) << size;
    }
}

TEST(KeyFromPassword, IsPbkdf2OfTheUtf8BytesWithinTheLimits)
{
    const Salt salt = RecordAt<Salt>(RandomBytes(sizeof(Salt))).value();
    const std::map<String, std::string> accepted{{u"x", "x"},
                                                 {u"pässwörd 日本😀", "pässwörd 日本😀"},
                                                 {String(u"cut\0here", 8), "cut"},
                                                 {String(128, u'a'), std::string(128, 'a')}};
    for (const auto& [password, bytes] : accepted) {
        XtsKey key;
        ASSERT_TRUE(KeyFromPassword(key, password, salt));
        EXPECT_TRUE(SameBytes(BytesOf(key), BytesOf(XtsKeyOf(OpenSslPbkdf2(bytes, salt))))) << bytes;
    }

    XtsKey key{};
    // Two limits apply, one on UTF-16 units and one on UTF-8 bytes. 129 letters exceed the first;
    // 128 times ä is within it but takes 256 bytes.
    for (const String& refused : {String(), String(129, u'a'), String(128, u'ä')})
        EXPECT_FALSE(KeyFromPassword(key, refused, salt));
    EXPECT_TRUE(IsAllZeros(BytesOf(key)));
    // This is the longest form accepted: 128 units that take 127 * 2 + 1 = 255 bytes.
    EXPECT_TRUE(KeyFromPassword(key, String(127, u'ä') + u'a', salt));
}

TEST(Crc32, IsThatOfZlib)
{
    EXPECT_EQ(Crc32({}), 0u);
    EXPECT_EQ(Crc32(ToBytes("123456789")), 0xCBF43926);
    // Zeros don't leave the checksum at 0, so their number counts.
    EXPECT_EQ(Crc32(Bytes(512)), 0xB2AA7578);
}

TEST(RandomPool, NeverRepeatsItselfEvenWithoutTheSystemsGenerator)
{
    // Stands for a system generator that fails. The pool must still deliver, and two pools in this
    // state must differ from each other, which is why blocks is shared by all three.
    const RandomPool::Provider broken = [](MutableByteView) { return E_FAIL; };
    std::set<Bytes> blocks;
    std::set<uint8_t> values;
    size_t count = 0;
    for (const auto provider : {NPlatform::GetRandomBytes, broken, broken}) {
        RandomPool pool(provider);
        for (const size_t size : {400, 400, 640, 640, 640}) {
            Bytes bytes(size);
            ASSERT_TRUE(pool.RandomPoolGetBytes(bytes));
            values.insert(bytes.begin(), bytes.end());
            for (size_t offset = 0; offset < size; offset += 16, ++count)
                blocks.insert(Slice(bytes, offset, 16));
        }
        // One byte more than the pool holds is refused outright, without a partial result.
        Bytes tooMany(RandomPool::kSize + 1);
        EXPECT_FALSE(pool.RandomPoolGetBytes(tooMany));
        EXPECT_TRUE(IsAllZeros(tooMany));
    }
    // Each pool gives 2720 bytes, or 170 blocks of 16, which makes 510 in all. A repeated block
    // would leave the set smaller than the count.
    EXPECT_EQ(blocks.size(), count);
    // With 8160 bytes drawn, each value is expected about 32 times, so a missing one points to
    // skewed output rather than chance.
    EXPECT_EQ(values.size(), 256u);
}

} // namespace
} // namespace NTest
