// RAR 5 archives of every kind with bits flipped, as a disk or a download may leave them. The checksums of
// the headers are put right after the damage, so that it reaches every field and the decoder, not only the
// checks of the headers.
#include "archivelib/rar/rar5_decoder.h"
#include "archivelib/rar/rar5_format.h"
#include "frame/endian.h"
#include "frame/memory_stream.h"
#include "platform/text.h"
#include "support/archives.h"
#include "support/engine.h"
#include "support/rar5_writer.h"

#include <atomic>
#include <random>

#if defined(__SANITIZE_ADDRESS__)
// Of the sanitizer's runtime, whose header not every compiler brings.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                              void (*)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void*);
}
#else
#include <malloc.h>
#endif

using namespace NDVModule;

namespace NTest {
namespace {

/// The heap of the whole program, the archive library's too: the bytes on it and their high mark.
std::atomic<int64_t> g_heapInUse;
std::atomic<int64_t> g_heapPeak;

void CountHeap(int64_t change) noexcept
{
    const int64_t now = g_heapInUse.fetch_add(change, std::memory_order_relaxed) + change;
    for (int64_t peak = g_heapPeak.load(std::memory_order_relaxed);
         now > peak && !g_heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed);) {
    }
}

/// The most bytes that were on the heap at once while `work` ran, beyond those at its start.
int64_t HeapPeakOf(const std::function<void()>& work)
{
    const int64_t before = g_heapInUse.load();
    g_heapPeak.store(before);
    work();
    return g_heapPeak.load() - before;
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator tells of every block, and keeps its own checks of new and delete.
const int g_heapHooks = __sanitizer_install_malloc_and_free_hooks(
    [](const volatile void*, size_t size) { CountHeap(static_cast<int64_t>(size)); },
    [](const volatile void* block) {
        CountHeap(-static_cast<int64_t>(__sanitizer_get_allocated_size(block)));
    });
#endif

} // namespace
} // namespace NTest

#if !defined(__SANITIZE_ADDRESS__)
// Otherwise every new and delete of the program comes through here.
namespace {

void* CountedAllocation(size_t size) noexcept
{
    void* const block = std::malloc(std::max<size_t>(size, 1));
    if (block)
        NTest::CountHeap(static_cast<int64_t>(malloc_usable_size(block)));
    return block;
}

void CountedFree(void* block) noexcept
{
    if (block)
        NTest::CountHeap(-static_cast<int64_t>(malloc_usable_size(block)));
    std::free(block);
}

void* CountedOrThrow(size_t size)
{
    void* const block = CountedAllocation(size);
    if (!block)
        throw std::bad_alloc();
    return block;
}

} // namespace

#pragma GCC visibility push(default)
void* operator new(size_t size)
{
    return CountedOrThrow(size);
}
void* operator new[](size_t size)
{
    return CountedOrThrow(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return CountedAllocation(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return CountedAllocation(size);
}
void operator delete(void* block) noexcept
{
    CountedFree(block);
}
void operator delete[](void* block) noexcept
{
    CountedFree(block);
}
void operator delete(void* block, size_t) noexcept
{
    CountedFree(block);
}
void operator delete[](void* block, size_t) noexcept
{
    CountedFree(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept
{
    CountedFree(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    CountedFree(block);
}
#pragma GCC visibility pop
#endif

namespace NTest {
namespace {

const String kPassword = kArchivePassword;
const std::string kUtf8Password = NPlatform::ToUtf8(kArchivePassword);
/// Few rounds of the key derivation, so that each open is quick; one flip makes 2 to the 18th at most.
constexpr uint8_t kKdfPower = 2;
/// A small window: one flip of its size in a header claims 64 MiB at most.
constexpr Rar5PackSettings kPack{.dictionarySize = 256 * KiB};
/// What a damaged archive may take beyond what the sound one takes: a filter's stretch or two, not a
/// window or an item of the size that a damaged field claims.
constexpr int64_t kHeapSlack = 16 * MiB;

/// Text, noise, and calls and branches for the filters of machine code.
Bytes MixedBytes(size_t size, uint64_t seed)
{
    std::mt19937 random(static_cast<uint32_t>(seed));
    Bytes bytes = CompressibleBytes(size / 2, seed);
    while (bytes.size() < size) {
        const uint8_t kinds[] = {0xE8, 0xE9, 0x00};
        Append(bytes, std::array<uint8_t, 4>{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                                             static_cast<uint8_t>(random() % 4), 0xEB});
        bytes.push_back(kinds[random() % 3]);
        Append(bytes, Le32(static_cast<uint32_t>(random() % 100'000)));
    }
    bytes.resize(size);
    return bytes;
}

std::vector<Rar5Item> Filtered(Rar5Filter filter)
{
    return {{"code", MixedBytes(150'000, 1), true, filter}, {"tail", MixedBytes(3000, 2), true, filter}};
}

std::vector<Rar5Item> Mixture()
{
    return {{"text", CompressibleBytes(30'000, 1), true},
            {"noise", RandomBytes(700, 2)},
            {"dir/", {}},
            {"dir/empty", {}, true},
            {"dir/more", MixedBytes(20'000, 3), true}};
}

/// Without a folder or a stored item between the compressed ones, which readers take in different ways.
std::vector<Rar5Item> SolidMixture()
{
    return {{"text", CompressibleBytes(30'000, 1), true},
            {"empty", {}, true},
            {"more", MixedBytes(20'000, 3), true},
            {"noise", RandomBytes(700, 2), true}};
}

struct Kind {
    const char* name;
    std::vector<Rar5Item> (*items)();
    Rar5Options options;
};

const Kind kKinds[] = {
    {"Stored",
     []() -> std::vector<Rar5Item> {
         return {
             {"a", RandomBytes(3000, 1)}, {"dir/", {}}, {"dir/b", CompressibleBytes(2000, 2)}, {"empty", {}}};
     },
     {.comment = "note"}},
    {"Lz", Mixture, {.pack = kPack}},
    {"Delta", [] { return Filtered(Rar5Filter::Delta); }, {.pack = kPack}},
    {"E8", [] { return Filtered(Rar5Filter::E8); }, {.pack = kPack}},
    {"E8E9", [] { return Filtered(Rar5Filter::E8E9); }, {.pack = kPack}},
    {"Arm", [] { return Filtered(Rar5Filter::Arm); }, {.pack = kPack}},
    {"Solid", SolidMixture, {.solid = true, .pack = kPack}},
    {"SolidVolumes", SolidMixture, {.solid = true, .volumeSize = 6000, .pack = kPack}},
    {"Blake2sp", Mixture, {.hash = Rar5Hash::Blake2sp, .pack = kPack}},
    {"Encrypted", Mixture, {.password = kUtf8Password, .pack = kPack, .kdfPower = kKdfPower}},
    {"EncryptedHeaders",
     Mixture,
     {.password = kUtf8Password,
      .encryptHeaders = true,
      .comment = "note",
      .pack = kPack,
      .kdfPower = kKdfPower}},
};

/// What the engine made of an archive; each step may fail, and the steps after it are left out.
struct Outcome {
    std::vector<std::string> names;
    std::map<uint32_t, HRESULT> results;
    std::map<uint32_t, Bytes> data;
};

/// Lists, extracts, reads the comment, mounts and reads each item of the mount. Through the factory alone:
/// the fuzzer makes damage of its own, and needs none of these as seeds.
Outcome Exercise(const Path& file, const std::optional<String>& password)
{
    Outcome outcome;
    ComPtr<IDVArchiveBase> archive;
    const auto openHost = MakeObject<OpenHost>();
    openHost->password.text = password;
    if (Factory()->OpenArchive(file.u16string().c_str(), archive.Put(), openHost.Get()) == S_OK) {
        outcome.names = ItemNames(archive);
        const auto host = MakeObject<ExtractHost>();
        host->password.text = password;
        if (As<IDVArchiveExtractToStream>(archive)->Extract(nullptr, kAllItems, host.Get()) == S_OK) {
            outcome.results = std::move(host->results);
            outcome.data = std::move(host->data);
        }
        for (const auto& [index, data] : outcome.data) {
            EXPECT_LE(data.size(), PropertyOf(archive, index, kpidSize).Number().value_or(0))
                << outcome.names.at(index);
        }
        uint32_t size = 0;
        std::ignore = archive->GetComment(nullptr, &size);
    }

    const auto mountHost = MakeObject<MountHost>();
    mountHost->password.text = password;
    ComPtr<IUnknown> mountedObject;
    if (Factory()->OpenForMount(file.u16string().c_str(), mountedObject.Put(), mountHost->AsUnknown()) !=
        S_OK)
        return outcome;
    ComPtr<IDVArchiveBase> mounted;
    ComPtr<IDVModuleDynamicExtract> items;
    if (Failed(Query(mountedObject.Get(), mounted)) || Failed(Query(mountedObject.Get(), items)))
        return outcome;
    IDVArchiveMountCallback* const passwords = mountHost.Get();
    std::ignore = items->SetCallback(passwords);
    uint32_t count = 0;
    std::ignore = mounted->GetNumberOfItems(&count);
    for (uint32_t index = 0; index < count; ++index) {
        const uint64_t size = PropertyOf(mounted, index, kpidSize).Number().value_or(0);
        ComPtr<IFileCacheBase> reader;
        if (items->CreateFileCache(index, reader.Put()) != S_OK)
            continue;
        // From the start, and from the middle on, as a reader of a mounted file jumps.
        for (const uint64_t offset : {uint64_t{0}, size / 2}) {
            Bytes buffer(64 * KiB);
            uint32_t read = 0;
            if (reader->Read(offset, static_cast<uint32_t>(buffer.size()), buffer.data(), &read) == S_OK) {
                EXPECT_LE(offset + read, size);
            }
        }
    }
    return outcome;
}

void PrintTo(const Kind& kind, std::ostream* out)
{
    *out << kind.name;
}

class Rar5Damage : public testing::TestWithParam<Kind> {};
INSTANTIATE_TEST_SUITE_P(, Rar5Damage, testing::ValuesIn(kKinds), ByName());

TEST_P(Rar5Damage, FlippedBitsEndInAStatusWithinTheMemoryOfTheSoundArchive)
{
    const TempFolder folder;
    const std::vector<Rar5Item> items = GetParam().items();
    const Rar5Options& options = GetParam().options;
    const std::optional<String> password = options.password ? std::optional(kPassword) : std::nullopt;
    std::vector<Path> files = WriteRar5(folder / "sound.rar", items, options);
    std::map<std::string, Bytes> original;
    for (const Rar5Item& item : items)
        original[item.name] = item.data;

    ASSERT_EQ(TryBrowse(files.front(), password), S_OK);
    Outcome sound;
    const int64_t soundPeak = HeapPeakOf([&] { sound = Exercise(files.front(), password); });
    ASSERT_EQ(sound.names.size(), items.size());
    for (const auto& [index, result] : sound.results)
        ASSERT_EQ(result, S_OK) << sound.names.at(index);

    std::vector<Bytes> volumes;
    // Where a flip lands in the packed data and not in a header, as far as the headers can be read.
    std::vector<std::vector<bool>> inData;
    size_t total = 0;
    for (const Path& file : files) {
        Bytes& volume = volumes.emplace_back(ReadFile(file));
        std::vector<bool>& data = inData.emplace_back(volume.size(), !options.encryptHeaders);
        std::fill_n(data.begin(), std::min(volume.size(), NRar5::kMarker.size()), false);
        for (const Rar5HeaderPlace& place : PlainRar5Headers(volume))
            std::fill_n(data.begin() + place.offset, place.size, false);
        total += volume.size();
    }
    for (Path& file : files)
        file = folder / ("damaged" + file.filename().string().substr(std::string_view("sound").size()));

    std::mt19937 random(1);
    for (int round = 0; round < 500; ++round) {
        std::vector<Bytes> damaged = volumes;
        bool onlyInData = true;
        for (int flip = 0; flip < 1 + round % 3; ++flip) {
            size_t at = random() % total;
            size_t volume = 0;
            for (; at >= damaged[volume].size(); ++volume)
                at -= damaged[volume].size();
            damaged[volume][at] ^= 1 << random() % 8;
            onlyInData = onlyInData && inData[volume][at];
        }
        for (size_t volume = 0; volume < damaged.size(); ++volume) {
            ResealRar5Headers(damaged[volume]);
            WriteFile(files[volume], damaged[volume]);
        }

        Outcome outcome;
        const int64_t peak = HeapPeakOf([&] { outcome = Exercise(files.front(), password); });
        EXPECT_LE(peak, soundPeak + kHeapSlack) << "round " << round;
        // Damage to the data alone may not pass for good data: every item has a checksum.
        for (const auto& [index, result] : outcome.results) {
            const std::string& name = outcome.names.at(index);
            if (onlyInData && result == S_OK && original.contains(name)) {
                EXPECT_TRUE(SameBytes(outcome.data.at(index), original.at(name)))
                    << name << " round " << round;
            }
        }
    }
}

TEST(Rar5Decoder, DamagedStreamsOfEachFilterEndWithAStatusWithinTheirSizeAndMemory)
{
    const auto decoder = MakeObject<NRar::V5::CDecoder>();
    const auto decode = [&](ByteView packed, uint64_t size, Bytes& data) {
        constexpr std::array<uint8_t, 2> kProperties{1, 0}; // 256 KiB, a stream of its own
        Must(decoder->SetDecoderProperties2(kProperties.data(), kProperties.size()));
        data.clear();
        return decoder->Code(MakeObject<MemoryInStream>(packed).Get(),
                             MakeObject<MemoryOutStream>(data).Get(), nullptr, &size, nullptr);
    };
    std::mt19937 random(1);
    using enum Rar5Filter;
    for (const Rar5Filter filter : {None, Delta, E8, E8E9, Arm}) {
        // Two stretches of a filter, and the codes of two blocks.
        const Bytes item = MixedBytes(100'000, 1);
        const Bytes packed = Rar5Packer({.dictionarySize = 256 * KiB, .filter = filter}).Pack(item);
        Bytes data;
        const int64_t soundPeak = HeapPeakOf([&] { ASSERT_EQ(decode(packed, item.size(), data), S_OK); });
        ASSERT_TRUE(SameBytes(data, item));
        for (int round = 0; round < 500; ++round) {
            Bytes damaged = packed;
            // Half of them in the codes of the first block.
            damaged[random() % (round % 2 ? damaged.size() : 300)] ^= 1 << random() % 8;
            // The size of the item may be wrong as well.
            const uint64_t size = round % 3 ? item.size() : 1 * GiB;
            HRESULT status = S_OK;
            const int64_t peak = HeapPeakOf([&] { status = decode(damaged, size, data); });
            EXPECT_THAT(status, testing::AnyOf(S_OK, S_FALSE, E_NOTIMPL));
            EXPECT_LE(data.size(), size);
            // What it keeps of the output does not count.
            EXPECT_LE(peak - static_cast<int64_t>(data.capacity()), soundPeak + kHeapSlack) << round;
        }
    }
}

} // namespace
} // namespace NTest
