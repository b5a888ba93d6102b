/*
 * Checks the partition parser on disks held in memory: MBR tables with chains of extended links,
 * odd and broken tables, and the database of a dynamic disk. A test fills the disk's bytes, by
 * itself or by reading back a file that sfdisk has worked on, then calls Parse and compares the
 * list it gets. Some tests go on to put known bytes at a partition's first sector and mount the
 * whole disk as a fixed VHD, which ties the list's index and start to a real mount. DynamicDisk
 * builds on the same fixture and adds database records before the parse.
 */
#include "../sample_disk.h"
#include "diskimage/partition/part_parser.h"

#include <regex>
#include <set>

using namespace NDVModule;

namespace NTest {
namespace {

using Parts = std::vector<PartEntry>;

// Holds sectors 0 to 4095. A range that leaves them yields E_ABORT, a status the tests can
// recognise when the parser hands it on.
struct MemoryDisk : ComObject<IDVModulePartParserCallback> {
    HRESULT ReadDiskSectors(uint32_t sector, uint32_t count, void* buffer) noexcept override
    {
        const auto sectors = SliceAt(bytes, SectorsToBytes(sector), SectorsToBytes(count));
        if (!sectors)
            return E_ABORT;
        std::ranges::copy(*sectors, static_cast<uint8_t*>(buffer));
        return S_OK;
    }

    Bytes bytes = Bytes(2 * MiB);
};

struct PartParser : testing::Test {
    void Put(uint64_t offset, ByteView data) { std::ranges::copy(data, &disk->bytes[offset]); }

    // Each call has a new parser but the same list, so tests that parse repeatedly also expect the
    // entries of the run before to be gone, even when the new run fails.
    HRESULT Parse()
    {
        NPART::CPartParser parser;
        Must(parser.SetReader(disk.Get()));
        Must(parser.SetOutput(&parts));
        return parser.Parse();
    }

    /// Mounts an entry of the list from an image of the disk.
    Bytes FirstSectorOf(uint32_t index) const
    {
        const auto host = MakeObject<MountHost>();
        // The index counts from 0 in the order of the parser's list, not by slot in the MBR.
        host->partition = index;
        const Path image = MakeDiskImage(folder.Get(), kFixedVhd, disk->bytes);
        return ReadVolume(Mount<IDVModuleDiskImage>(image, host), 0, 512);
    }

    TempFolder folder;
    ComPtr<MemoryDisk> disk = MakeObject<MemoryDisk>();
    Parts parts;
};

TEST_F(PartParser, FindsThePrimaryAndLogicalPartitionsThatSfdiskMade)
{
    MustRun({"sfdisk", "--no-reread", "--no-tell-kernel", WriteFile(folder / "disk", disk->bytes)},
            {.input = "label: dos\n1: start=63,size=100,type=7\n2: start=1000,size=2000,type=f\n"
                      "3: start=3000,size=50,type=83\n4: start=3100,size=60,type=1b\n"
                      "5: start=1063,size=200,type=e\n6: start=1500,size=300,type=c\n"
                      "7: start=2000,size=400,type=17\n"});
    disk->bytes = ReadFile(folder / "disk");
    ASSERT_EQ(Parse(), S_OK);
    // Types are the parser's own: 7 and 17 become 7, e becomes 4, c and 1b become 1, 83 becomes 0.
    // The logical partitions stand where the extended entry stood, between slots 1 and 3, and the
    // extended one itself is not listed.
    EXPECT_EQ(
        parts,
        (Parts{{7, 63, 100}, {4, 1063, 200}, {1, 1500, 300}, {7, 2000, 400}, {0, 3000, 50}, {1, 3100, 60}}));

    // RandomBytes repeats its bytes for the same arguments, so the second call gives the expected
    // value.
    Put(SectorsToBytes(2000), RandomBytes(512));
    EXPECT_TRUE(SameBytes(FirstSectorOf(3), RandomBytes(512)));
}

/// The partitions that sfdisk lists, extended ones left out, as {start, size} in its order.
std::vector<std::pair<uint32_t, uint32_t>> SfdiskPartitions(const Path& disk)
{
    const std::string dump = MustRun({"sfdisk", "--dump", disk});
    const std::regex line(R"(start= *(\d+), size= *(\d+), type=(\w+))");
    std::vector<std::pair<uint32_t, uint32_t>> found;
    for (std::sregex_iterator match(dump.begin(), dump.end(), line), end; match != end; ++match)
        if (!std::set<std::string>{"5", "f", "85"}.contains((*match)[3]))
            found.emplace_back(std::stoul((*match)[1]), std::stoul((*match)[2]));
    return found;
}

TEST_F(PartParser, PassesOverTheEntriesOfDeletedPartitions)
{
    const Path raw = WriteFile(folder / "disk", disk->bytes);
    MustRun({"sfdisk", "--no-reread", "--no-tell-kernel", raw},
            {.input = "label: dos\n1: start=63,size=100,type=7\n2: start=200,size=300,type=c\n"
                      "3: start=1000,size=2000,type=f\n4: start=3100,size=60,type=1b\n"
                      "5: start=1063,size=200,type=e\n6: start=1500,size=300,type=c\n"});
    for (const char* number : {"1", "2"})
        MustRun({"sfdisk", "--no-reread", "--no-tell-kernel", "--delete", raw, number});
    disk->bytes = ReadFile(raw);
    ASSERT_EQ(Parse(), S_OK);
    EXPECT_EQ(parts, (Parts{{4, 1063, 200}, {1, 1500, 300}, {1, 3100, 60}}));
    std::vector<std::pair<uint32_t, uint32_t>> ours;
    for (const PartEntry& part : parts)
        ours.emplace_back(part.firstSector, part.sectorCount);
    // The orders differ: sfdisk lists the partition at 3100 by its slot, before the logical ones,
    // and the parser lists it after them.
    EXPECT_THAT(ours, testing::UnorderedElementsAreArray(SfdiskPartitions(raw)));

    Put(SectorsToBytes(3100), RandomBytes(512));
    EXPECT_TRUE(SameBytes(FirstSectorOf(2), RandomBytes(512)));
}

TEST_F(PartParser, FindsWhatSfdiskFindsInLinksOfAnyLayout)
{
    // The links lie at 1000, 2000 and 3000; each holds its partition at 63.
    const struct {
        std::string_view what;
        Bytes mbr;
        std::vector<Bytes> links;
    } cases[] = {
        {"the link first",
         BootRecord({{0x0C, 63, 500}, {0x05, 1000, 3000}}),
         {BootRecord({{0x05, 1000, 1000}, {0x07, 63, 500}}), BootRecord({{0x0B, 63, 200}})}},
        {"the partition in the third slot, the link in the fourth",
         BootRecord({{0x05, 1000, 3000}, {0x0C, 63, 500}}),
         {BootRecord({{}, {}, {0x07, 63, 500}, {0x0F, 1000, 1000}}), BootRecord({{}, {0x06, 63, 200}})}},
        {"a link that holds no partition",
         BootRecord({{0x85, 1000, 3000}}),
         {BootRecord({{0x05, 1000, 1000}}), BootRecord({{0x0E, 63, 200}, {0x05, 2000, 500}}),
          BootRecord({{0x07, 63, 100}})}},
        {"an extended partition at the MBR", BootRecord({{0x0C, 63, 500}, {0x05, 0, 3000}}), {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        disk->bytes.assign(2 * MiB, 0);
        Put(0, each.mbr);
        for (size_t number = 0; number < each.links.size(); ++number)
            Put(SectorsToBytes(1000 * (number + 1)), each.links[number]);
        ASSERT_EQ(Parse(), S_OK);
        std::vector<std::pair<uint32_t, uint32_t>> ours;
        // The parser can list an entry with a count of 0, as it does for a start that wraps; only
        // entries with sectors are compared.
        for (const PartEntry& part : parts)
            if (part.sectorCount != 0)
                ours.emplace_back(part.firstSector, part.sectorCount);
        const auto theirs = SfdiskPartitions(WriteFile(folder / "disk", disk->bytes));
        EXPECT_THAT(ours, testing::UnorderedElementsAreArray(theirs));
        // Two empty lists would match as well, for example if the pattern did not fit the dump.
        EXPECT_FALSE(theirs.empty());
    }
}

TEST_F(PartParser, OddTablesEndCleanly)
{
    // Leads to the link at sector 10, so a partition at 1 in that link begins at 11. Adding
    // 0xFFFFFFF6 to 10 gives 2^32, which is 0 in 32 bits: as a partition's start it leaves the
    // entry {4, 0, 0}, as a link's start it points at the MBR and ends the chain.
    const Bytes extended = BootRecord({{0x05, 10, 100}});
    const struct {
        std::string_view what;
        Bytes mbr;
        Bytes ebr;
        HRESULT status;
        Parts parts;
    } cases[] = {
        {"no signature", Bytes(512), {}, ERR_DISK_NO_VALID_PART},
        {"empty entries between",
         BootRecord({{}, {0x0B, 1, 1}, {}, {0x07, 2, 3}}),
         {},
         S_OK,
         {{1, 1, 1}, {7, 2, 3}}},
        {"an extended entry last",
         BootRecord({{}, {}, {}, {0x05, 10, 100}}),
         BootRecord({{0x06, 1, 2}}),
         S_OK,
         {{4, 11, 2}}},
        {"no signature in the chain",
         BootRecord({{0x07, 1, 5}, {0x05, 10, 100}}),
         Bytes(512),
         S_OK,
         {{7, 1, 5}}},
        {"an unreadable link", BootRecord({{0x05, 9999, 1}}), {}, E_ABORT},
        {"a loop", extended, BootRecord({{0x06, 1, 2}, {0x05, 0, 1}}), S_OK, {{4, 11, 2}}},
        {"a start that wraps", extended, BootRecord({{0x06, 0xFFFFFFF6, 2}}), S_OK, {{4, 0, 0}}},
        {"a link that wraps to the MBR",
         BootRecord({{0x07, 1, 5}, {0x05, 10, 100}}),
         BootRecord({{0x06, 1, 2}, {0x05, 0xFFFFFFF6, 1}}),
         S_OK,
         {{7, 1, 5}, {4, 11, 2}}},
    };
    for (const auto& each : cases) {
        // The disk is not reset between cases, and an empty ebr leaves the last one in place. Each
        // case whose extended entry points to sector 10 therefore brings its own link.
        Put(0, each.mbr);
        Put(SectorsToBytes(10), each.ebr);
        // A chain that breaks off because of its contents still gives S_OK and the partitions
        // found so far. A failed read, as of sector 9999, is handed on and leaves the list empty.
        EXPECT_EQ(Parse(), each.status) << each.what;
        EXPECT_EQ(parts, each.parts) << each.what;
    }
}

/// A dynamic disk with one primary partition, to whose database a test adds records.
struct DynamicDisk : PartParser {
    // These places must agree with the headers written below: PRIVHEAD puts the database at sector
    // 100, the TOC is one sector into it, the VMDB is 17 sectors into it as the TOC says, and the
    // blocks begin 512 bytes into the VMDB.
    static constexpr uint64_t kPrivHead = 6 * 512;
    static constexpr uint64_t kToc = 101 * 512;
    static constexpr uint64_t kVmdb = 117 * 512;
    static constexpr uint64_t kFirstVblk = kVmdb + 512;
    static constexpr std::string_view kId = "00112233-4455-6677-8899-aabbccddeeff";

    DynamicDisk()
    {
        // Type 0x42 marks the disk as dynamic. The partition in the slot before it is listed as
        // usual, the one in the slot after it is not.
        Put(0, BootRecord({{0x06, 1, 2}, {0x42, 63, 4000}, {0x07, 3, 4}}));
        Put(kPrivHead, Join({ToBytes("PRIVHEAD"), {0, 0, 0, 0, 0, 2, 0, 11}, Bytes(32), ToBytes(kId)}));
        Put(kPrivHead + 0x11B, BytesOf(std::array<Be64, 4>{63, 0, 100, 2048}));
        Put(kToc, Join({ToBytes("TOCBLOCK"), Bytes(28), ToBytes("log"), Bytes(25), ToBytes("Config")}));
        Put(kToc + 0x4A, BytesOf(Be64(17)));
        Put(kVmdb, Join({ToBytes("VMDB"), Bytes(7), {128, 0, 0, 2, 0, 0, 0, 0, 4, 0, 10}}));
    }

    static Bytes Join(std::initializer_list<Bytes> pieces)
    {
        Bytes joined;
        for (const Bytes& piece : pieces)
            Append(joined, piece);
        return joined;
    }
    // The length goes into one byte, so a value must be shorter than 256 bytes.
    static Bytes Field(const Bytes& value) { return Join({{static_cast<uint8_t>(value.size())}, value}); }

    /// A long name spreads it over several blocks, which are stored last first.
    void Add(uint8_t type, uint8_t id, const Bytes& fields, size_t nameSize = 4)
    {
        const Bytes data = Join({{0, 0, 0, type, 0, 0, 0, 0, 1, id}, Field(Bytes(nameSize, 'n')), fields});
        // Rounds up, as a block of 128 bytes has a header of 16 and room for 112. A partition
        // record with a name of 200 has 10 + 201 + 35 = 246 bytes and takes 3 blocks, stored as
        // fragments 2, 1, 0.
        const auto count = static_cast<uint16_t>((data.size() + 111) / 112);
        for (uint16_t number = count; number-- > 0; ++sequence) {
            Bytes block = ToBytes("VBLK");
            Append(block, std::array<Be32, 2>{sequence, id});
            Append(block, std::array<Be16, 2>{number, count});
            // Sequence numbers start at 4, since the VMDB's own 512 bytes take the first four
            // places of 128.
            Put(kFirstVblk + (sequence - 4) * 128, Join({block, Slice(data, number * 112, 112)}));
        }
        Put(kVmdb + 4, BytesOf(Be32(sequence)));
    }

    struct Layout {
        uint8_t disk;
        uint8_t components = 1;
        uint8_t partitions = 1;
        uint8_t volumeOffset = 0;
        size_t nameSize = 4;
    };

    /// Its partition has 0x1234 sectors, from sector `id` of the logical disk on.
    void AddVolume(uint8_t id, const Layout& volume)
    {
        // A volume uses id, id + 1 and id + 2, so the ids passed in must lie at least 3 apart and
        // clear of the disk records.
        const uint8_t component = id + 1;
        const Bytes size{2, 0x12, 0x34};
        Add(0x51, id,
            Join({Field(ToBytes("gen")), Bytes(22), {1, volume.components}, Bytes(16), size, Bytes(4), {7}}));
        Add(0x32, component,
            Join({Field(ToBytes("ACTIVE")), Bytes(5), {1, volume.partitions}, Bytes(16), {1, id}}));
        Add(0x33, id + 2,
            Join({Bytes(19), {id}, Bytes(7), {volume.volumeOffset}, size, {1, component, 1, volume.disk}}),
            volume.nameSize);
    }

    uint32_t sequence = 4;
};

TEST_F(DynamicDisk, OffersOnlyTheSimpleVolumesOfThisDisk)
{
    const Bytes tail{0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    // Record 1 has this disk's identifier as text, 2 as bytes with the first three groups
    // reversed, 3 as bytes in plain order. Record 4 names another disk, and no record has the id
    // 9.
    Add(0x34, 1, Field(ToBytes(kId)));
    Add(0x44, 2, Join({{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66}, tail}));
    Add(0x44, 3, Join({{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}, tail}));
    Add(0x44, 4, Join({tail, tail}));
    Add(0x45, 5, {});
    AddVolume(10, {.disk = 1});
    AddVolume(20, {.disk = 2, .nameSize = 200});
    AddVolume(30, {.disk = 3});
    AddVolume(40, {.disk = 4});
    AddVolume(50, {.disk = 9});
    AddVolume(60, {.disk = 1, .components = 2});
    AddVolume(70, {.disk = 1, .partitions = 2});
    AddVolume(80, {.disk = 1, .volumeOffset = 1});
    ASSERT_EQ(Parse(), S_OK);
    // A start is 63 plus the volume's id, so 10 gives 73. A foreign or unknown disk, a second
    // component, a second partition or an offset within the volume keeps a volume off the list
    // without failing the parse.
    EXPECT_EQ(parts, (Parts{{4, 1, 2}, {7, 73, 0x1234}, {7, 83, 0x1234}, {7, 93, 0x1234}}));

    // Sector 83 lies between PRIVHEAD at 6 and the TOC at 101, so the database stays whole for the
    // mount.
    Put(SectorsToBytes(83), RandomBytes(512));
    EXPECT_TRUE(SameBytes(FirstSectorOf(2), RandomBytes(512)));
}

TEST_F(DynamicDisk, AnyDamageToTheDatabaseIsOneStatus)
{
    // Must be the first record: the last five offsets below count from the first block and expect
    // the disk's record there.
    Add(0x34, 1, Field(ToBytes(kId)));
    AddVolume(10, {.disk = 1});
    const std::tuple<std::string_view, uint64_t, uint8_t> damages[] = {
        {"PRIVHEAD version", kPrivHead + 0x0F, 12},
        {"disk identifier", kPrivHead + 0x38, 'x'},
        {"area outside the disk", kPrivHead + 0x12F, 1},
        {"no config region", kToc + 0x40, 'x'},
        {"VMDB outside", kToc + 0x4A, 0x80},
        {"more blocks than there are", kVmdb + 4, 0xFF},
        {"blocks outside", kVmdb + 0x0C, 0xFF},
        {"sequence number", kFirstVblk + 7, 9},
        {"missing fragment", kFirstVblk + 0x0F, 2},
        {"id too long", kFirstVblk + 0x18, 5},
        {"name beyond the record", kFirstVblk + 0x1A, 200},
        {"identifier too long", kFirstVblk + 0x1F, 65},
    };
    // If the database were refused as it stands, each damage below would seem to be noticed.
    ASSERT_EQ(Parse(), S_OK);
    for (const auto& [what, offset, value] : damages) {
        const uint8_t original = std::exchange(disk->bytes[offset], value);
        EXPECT_EQ(Parse(), ERR_DISK_DYNAMIC_DISK_NOT_SUPPORT) << what;
        disk->bytes[offset] = original;
    }
}

} // namespace
} // namespace NTest
