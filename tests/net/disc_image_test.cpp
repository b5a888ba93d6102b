#include "platform/memory.h"
#include "support/discs.h"
#include "support/engine.h"
#include "support/file_faults.h"
#include "support/servers.h"

#include <random>

using namespace NDVModule;

namespace NTest {
namespace {

struct Server {
    std::string_view name;
    ServerKind kind;
};

class RemoteDisc : public testing::TestWithParam<Server> {
protected:
    ~RemoteDisc() override { NPlatform::SetAvailableMemory(std::nullopt); }

    /// At random, then in order.
    void ExpectSameAsFromDisk(const std::string& name, const Bytes& image)
    {
        SCOPED_TRACE(name);
        const Drive local = Mount<IDVModuleCDImage>(WriteFile(folder_ / name, image));
        const Drive remote = Mount<IDVModuleCDImage>(server_.Url(name));
        ASSERT_EQ(DiscSize(remote), DiscSize(local));

        const uint64_t sectors = iso_.size() / kCookedSectorSize;
        std::mt19937 random(1);
        for (int turn = 0; turn < 10; ++turn) {
            const uint64_t sector = random() % sectors;
            const uint32_t count = 1 + random() % 20;
            ASSERT_TRUE(SameBytes(ReadRaw(remote, sector, count, YellowMode2),
                                  ReadRaw(local, sector, count, YellowMode2)));
        }
        for (uint64_t sector = 0; sector < sectors; sector += 100)
            ASSERT_TRUE(SameBytes(ReadCooked(remote, sector, 100), ReadCooked(local, sector, 100)));
    }

    /// Larger than the buffers of a connection, so that a jump cuts a transfer short.
    const Bytes iso_ = IsoImage(RandomBytes(8 * MiB));
    const TempFolder folder_;
    const FileServer server_{GetParam().kind, folder_.Get()};
};

TEST_P(RemoteDisc, ReadsTheSameAsFromDisk)
{
    ExpectSameAsFromDisk("größe 1.iso", iso_);
    ExpectSameAsFromDisk("no footer.nrg", iso_);
    ExpectSameAsFromDisk("disc.NRG",
                         NrgImage(StoredSectors(iso_, kRawSectorSize, 16),
                                  {.mode = 5, .storedSize = kRawSectorSize, .pregapSectors = 150}));
    EXPECT_EQ(TryMount(server_.Url("missing.iso")), ERR_NET_FILE_NOT_FOUND);
    WriteFile(folder_ / "other.iso", Bytes(100'000));
    EXPECT_EQ(TryMount(server_.Url("other.iso")), E_FAIL) << "declined by every format, as on disk";
}

TEST_P(RemoteDisc, AFileThatHasGoneFromTheServerIsNotFound)
{
    const Path path = WriteFile(folder_ / "gone.iso", iso_);
    const Drive remote = Mount<IDVModuleCDImage>(server_.Url("gone.iso"));
    std::filesystem::remove(path);
    EXPECT_EQ(TryReadCooked(remote, iso_.size() / kCookedSectorSize - 1, 1), ERR_NET_FILE_NOT_FOUND);
}

TEST_P(RemoteDisc, ANameReachesTheServerAsItIsWhateverItHolds)
{
    const Bytes image = IsoImage(RandomBytes(64 * KiB));
    for (const char* name : {"h#x.iso", "100%.iso", "[1] {a} ^b`.iso", "a b.iso"})
        WriteFile(folder_ / name, image);
    const uint64_t size = DiscSize(Mount<IDVModuleCDImage>(folder_ / "a b.iso"));
    for (const char* name : {"h#x.iso", "100%.iso", "[1] {a} ^b`.iso", "a%20b.iso"})
        EXPECT_EQ(DiscSize(Mount<IDVModuleCDImage>(server_.Url(name))), size) << name;
    if (GetParam().kind == ServerKind::Nginx) {
        EXPECT_EQ(TryMount(server_.Url("a b.iso?version=2#top")), S_OK) << "the query is no part of the name";
    }
}

TEST_P(RemoteDisc, SpillsWhatHalfTheMemoryCannotHold)
{
    NPlatform::SetAvailableMemory(2 * MiB);
    uint64_t spilled = 0;
    const FileWatch watch([&](const FileEvent& event) {
        spilled += event.operation == FileOperation::Write ? event.size : 0;
        return S_OK;
    });
    ExpectSameAsFromDisk("disc.iso", iso_);
    EXPECT_NEAR(spilled, iso_.size() - 1 * MiB, 200 * KiB);
}

TEST(SecureUrls, AreRefusedAsSuch)
{
    for (const char* url :
         {"https://127.0.0.1:1/disc.iso", "HTTPS://127.0.0.1:1/disc.iso", "ftps://127.0.0.1:1/x"})
        EXPECT_EQ(TryMount(url), ERR_NET_SECURE_URL_NOT_SUPPORT) << url;
}

INSTANTIATE_TEST_SUITE_P(, RemoteDisc,
                         testing::Values(Server{"Nginx", ServerKind::Nginx},
                                         Server{"Vsftpd", ServerKind::Vsftpd},
                                         Server{"Pyftpdlib", ServerKind::Pyftpdlib}),
                         ByName());

} // namespace
} // namespace NTest
