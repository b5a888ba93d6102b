/*
 * Checks how the shared base turns byte requests on a volume into sector requests on a disk, with
 * a fake format that logs the calls it gets. Open lets a host choose one of the fake's partitions,
 * whose start and size then bound the reads and writes. A request that passes reaches the fake
 * with the partition's start added, and the answer set there comes back as the result.
 */
#include "diskimage/disk_image_base.h"
#include "support/engine.h"

using namespace NDVModule;

namespace NTest {
namespace {

using testing::ElementsAre;

/// Notes what the base asks of a format.
struct FakeDisk : DiskImage<IOpenableImage> {
    HRESULT Open(const WCHAR*, IUnknown* host) noexcept override
    {
        RETURN_IF_FAILED(ChoosePartition(parts, TryQuery<IDVImageOpenCallback>(host).Get(), false));
        opened_ = true;
        return S_OK;
    }
    HRESULT ReadDiskSectors(uint32_t sector, uint32_t count, void*) noexcept override
    {
        return Note("read " + std::to_string(sector) + "+" + std::to_string(count));
    }
    HRESULT WriteDiskSectors(uint32_t sector, uint32_t count, const void*) noexcept override
    {
        return Note("write " + std::to_string(sector) + "+" + std::to_string(count));
    }
    HRESULT MakeReadOnly() noexcept override { return Note("read-only"); }
    HRESULT PrepareWritable(IDVImageOpenCallback*) noexcept override { return Note("writable"); }

    HRESULT Note(const std::string& call)
    {
        // Logged before the answer is given, so a call that is told to fail still shows up in the
        // list.
        calls.push_back(call);
        return answer;
    }

    using CDiskImageBase::readOnly_;
    // The first entry is of a class that is not offered. The second has 131,072 sectors, which is
    // 64 MiB, and the third starts at the highest 32-bit sector number.
    std::vector<PartEntry> parts{{kFsOther, 1, 10}, {kFsNtfs, 63, 131'072}, {kFsFat16, 0xFFFFFFFF, 8}};
    std::vector<std::string> calls;
    HRESULT answer = S_OK;
};

struct DiskBase : testing::Test {
    HRESULT Open() { return disk->Open(nullptr, host->AsUnknown()); }

    ComPtr<FakeDisk> disk = MakeObject<FakeDisk>();
    ComPtr<MountHost> host = WritingHost();
    std::array<uint8_t, 1024> buffer{};
    uint32_t done = 7;
};

TEST_F(DiskBase, TheVolumeIsTheChosenPartition)
{
    EXPECT_EQ(disk->ReadSectors(0, 512, buffer.data(), &done), E_FAIL);
    ASSERT_EQ(Open(), S_OK);
    ASSERT_EQ(host->offered.size(), 2);
    EXPECT_THAT(host->offered[0], testing::FieldsAre(0, 1, kFsNtfs, 0, 64 * MiB));

    // Byte 512 is sector 1 of the volume, so the read starts at disk sector 63 + 1 = 64. The write
    // below hits the volume's last sector, 131,071, which becomes 131,134.
    EXPECT_EQ(disk->ReadSectors(512, 1024, buffer.data(), &done), S_OK);
    EXPECT_EQ(done, 1024);
    disk->answer = E_ABORT;
    EXPECT_EQ(disk->WriteSectors(64 * MiB - 512, 512, buffer.data(), &done), E_ABORT);
    EXPECT_EQ(done, 0);
    EXPECT_THAT(disk->calls, ElementsAre("writable", "read 64+2", "write 131134+1"));

    DISK_GEOMETRY_EX geometry{};
    EXPECT_EQ(disk->GetGeometryEx(&geometry, 0), E_INVALIDARG);
    ASSERT_EQ(disk->GetGeometryEx(&geometry, sizeof geometry), S_OK);
    EXPECT_THAT(geometry.Geometry, testing::FieldsAre(2048, FixedMedia, 2, 32, 512));
    EXPECT_EQ(geometry.DiskSize, 64 * MiB);
    EXPECT_TRUE(TryQuery<ISectCacheBase>(disk.Get()));
    EXPECT_FALSE(TryQuery<IDVModulePartParserCallback>(disk.Get()));
}

TEST_F(DiskBase, ARequestOffTheSectorsOrOutsideTheDiskNeverReachesTheFormat)
{
    host->partition = 2;
    ASSERT_EQ(Open(), S_OK);
    // The last one lies inside the volume, but its sector number needs 33 bits.
    const std::pair<uint64_t, uint32_t> requests[] = {
        {1, 512}, {0, 100}, {4096, 512}, {-512, 1024}, {512, 512}};
    // The chosen partition has 8 sectors, so 4096 is the first offset past its end. The offset
    // -512 becomes 2^64 - 512, and adding 1024 wraps to 512, which a check of the sum alone would
    // accept.
    for (const auto& [offset, size] : requests) {
        EXPECT_EQ(disk->ReadSectors(offset, size, buffer.data(), nullptr), E_INVALIDARG) << offset;
        EXPECT_EQ(disk->WriteSectors(offset, size, buffer.data(), nullptr), E_INVALIDARG) << offset;
    }
    EXPECT_EQ(disk->ReadSectors(0, 512, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(disk->ReadSectors(GiB, 0, nullptr, nullptr), S_OK);
    EXPECT_THAT(disk->calls, ElementsAre("writable"));
}

TEST_F(DiskBase, EitherTheHostOrTheFilesMakeItReadOnly)
{
    host->writable = false;
    ASSERT_EQ(Open(), S_OK);
    EXPECT_EQ(disk->WriteSectors(0, 512, buffer.data(), &done), E_FAIL);
    // A refusal by the base leaves the count as it was, whereas a failure in the format sets it to
    // 0.
    EXPECT_EQ(done, 7);
    EXPECT_THAT(disk->calls, ElementsAre("read-only"));

    disk = MakeObject<FakeDisk>();
    disk->readOnly_ = true;
    host->writable = true;
    ASSERT_EQ(Open(), S_OK);
    EXPECT_EQ(host->offered[0].readOnly, 1);
    EXPECT_EQ(disk->IsReadOnly(), 1);
    // Files already known to be read-only are neither prepared for writing nor told to become
    // read-only.
    EXPECT_THAT(disk->calls, ElementsAre());
}

TEST_F(DiskBase, TheOpenFailsWithoutAValidChoice)
{
    host->partition = 3;
    EXPECT_EQ(Open(), E_FAIL);
    disk->parts.resize(1);
    EXPECT_EQ(Open(), ERR_DISK_NO_VALID_PART);
}

} // namespace
} // namespace NTest
