/*
 * Checks that created DVT images hold what other readers expect, and that a password change
 * rewrites nothing but the header. The tests create an image through the factory, mount it to
 * write and read volume data, and then compare the file with one built by helpers or hand its
 * plain disk to outside tools. A writing mount keeps the file to itself, so mounts are temporaries
 * or end with their scope where the file is opened again.
 */
#include "diskimage/volformat/fat32_layout.h"
#include "support/dvt_images.h"
#include "support/file_faults.h"
#include "support/programs.h"

using namespace NDVModule;

namespace NTest {
namespace {

namespace fs = std::filesystem;

constexpr size_t kSector = kDiskSectorSize;

struct DvtCreation : testing::Test {
    const TempFolder folder;
    const Path path = folder / "disk.tmp";
};

TEST_F(DvtCreation, AnEncryptedVolumeIsDecipheredByOpenSslAlone)
{
    ASSERT_EQ(TryCreate(u"dvt", DvtCreator(path, 64 * MiB, kFsFat32, u"pässword")), S_OK);
    const Bytes data = CompressibleBytes(100 * kSector);
    const auto host = HostWithPassword("pässword");
    // The write starts one sector before 40 MiB and so crosses two blocks of 512 KiB: block 79
    // gets one sector and block 80 the other 99. The mount is a temporary, gone before the file is
    // read below.
    Must(WriteVolume(Mount<IDVModuleDiskImage>(path, host), 40 * MiB - kSector, data));
    EXPECT_EQ(host->offered.at(0).fsClass, kFsFat32);

    const Bytes file = ReadFile(path);
    // A sector of zeros would be a part left unenciphered, so padding and the unwritten rest of
    // stored blocks count too.
    for (size_t offset = 0; offset < file.size(); offset += kSector)
        ASSERT_FALSE(IsAllZeros(std::span(file).subspan(offset, kSector))) << offset;
    const Bytes disk = DiskInDvt(file, "pässword");
    EXPECT_TRUE(SameBytes(Slice(disk, 40 * MiB - kSector, data.size()), data));
    MustRun({"fsck.fat", "-n", WriteFile(folder / "raw", disk)});
}

/// What mtools finds free on a FAT volume.
uint64_t FreeBytes(const Path& volume)
{
    const std::string listing = MustRun({"mdir", "-i", volume, "::"});
    // The line looks like "66 060 288 bytes free". Its digits are grouped by spaces, so they are
    // collected one by one from the start of that line.
    const size_t end = listing.find(" bytes free");
    std::string digits;
    std::ranges::copy_if(listing.substr(listing.rfind('\n', end) + 1, end), std::back_inserter(digits),
                         [](char c) { return std::isdigit(c); });
    return std::stoull(digits);
}

TEST_F(DvtCreation, AVolumeCanBeFilledWhereTheLastBlockCannotBeWritten)
{
    // The table holds entries for 128 blocks only, so the last 256 KiB of the disk have no place in the file.
    ASSERT_EQ(TryCreate(u"DVT", DvtCreator(path, 64 * MiB + 256 * KiB, kFsFat32)), S_OK);
    const auto disk = Mount<IDVModuleDiskImage>(path, WritingHost());
    // The tools work on a plain copy of the volume, which is then written back through the mount.
    const Path raw = WriteFile(folder / "raw", ReadVolume(disk));
    const Bytes data = RandomBytes(FreeBytes(raw));
    MustRun({"mcopy", "-i", raw, WriteFile(folder / "file", data), "::full.bin"});

    // Every sector that the volume claims takes its bytes.
    const Bytes filled = ReadFile(raw);
    // Writing past the volume's own sector count could reach the last block, which has no table
    // entry and refuses writes.
    const uint64_t claimed = RecordAt<NVOL::Fat32BootSector>(filled).value().bios.totalSectors * kSector;
    EXPECT_EQ(WriteVolume(disk, 0, Slice(filled, 0, claimed)), S_OK);
    WriteFile(raw, ReadVolume(disk));
    MustRun({"fsck.fat", "-n", raw});
    EXPECT_TRUE(SameBytes(ToBytes(MustRun({"mtype", "-i", raw, "::full.bin"})), data));
}

TEST_F(DvtCreation, TheLargestNtfsVolumeTakesLittleRoom)
{
    ASSERT_EQ(TryCreate(u"DVT", DvtCreator(path, 32 * GiB, kFsNtfs, u"x")), S_OK);
    const auto host = HostWithPassword("x");
    const auto disk = Mount<IDVModuleDiskImage>(path, host);
    EXPECT_THAT(host->offered, testing::ElementsAre(testing::FieldsAre(0, 0, kFsNtfs, 0, 32 * GiB)));
    EXPECT_EQ(ReadVolume(disk, 3 * GiB, kSector).at(0), 'F') << "the first record of $MFT";
    // Blocks that formatting did not write take no room in the file beyond their table entries.
    EXPECT_LT(fs::file_size(path), 8 * MiB);
}

TEST_F(DvtCreation, ABlankImageIsAHeaderAndAnEmptyTable)
{
    for (const uint64_t size : {512 * KiB, 768 * KiB + 1000, 64 * MiB + 256 * KiB}) {
        WriteFile(path, RandomBytes(5000));
        ASSERT_EQ(TryCreate(u"DVT", DvtCreator(path, size, kFsOther, u"")), S_OK);
        // Blocks of zeros are not stored, so a disk of at most 1 MiB is enough to build the header
        // and the table. The true size is set afterwards, rounded up: 768 KiB + 1000 bytes give
        // 1536 + 2 = 1538 sectors. Sealing comes last because it has to cover that field.
        Bytes expected = BuildDvt({.blockBytes = 512 * KiB}, Bytes(std::min(size, 1 * MiB)));
        SetField(expected, kDvtDiskSectors, (size + kSector - 1) / kSector);
        SealDvt(expected);
        EXPECT_TRUE(SameBytes(ReadFile(path), expected)) << size;
    }
}

TEST_F(DvtCreation, TheLastSectorOfTheLargestDiskCanBeWritten)
{
    // This makes 2^32 - 1 sectors, the largest count that fits 32 bits.
    const uint64_t size = 2048 * GiB - kSector;
    ASSERT_EQ(TryCreate(u"DVT", DvtCreator(path, size, kFsOther, u"x")), S_OK);
    const Bytes data = RandomBytes(kSector);
    Must(WriteVolume(Mount<IDVModuleDiskImage>(path, HostWithPassword("x")), size - kSector, data));
    EXPECT_EQ(ReadVolume(Mount<IDVModuleDiskImage>(path, HostWithPassword("x")), size - kSector, kSector),
              data);
}

TEST_F(DvtCreation, EachImageGetsItsOwnSaltAndMasterKey)
{
    Must(TryCreate(u"DVT", DvtCreator(path, 1 * MiB, kFsOther, u"x")));
    const Bytes first = ReadFile(path);
    Must(TryCreate(u"DVT", DvtCreator(path, 1 * MiB, kFsOther, u"x")));
    const Bytes second = ReadFile(path);
    EXPECT_NE(Slice(first, kDvtSalt, 64), Slice(second, kDvtSalt, 64));
    EXPECT_NE(Slice(first, kSector, kSector), Slice(second, kSector, kSector));
}

TEST_F(DvtCreation, AFailedPromptIsNotTakenForNoPassword)
{
    struct Host : UpdateHost {
        using UpdateHost::UpdateHost;
        // Hands out a password with every status, so a caller that looked at the outputs before
        // the status would encrypt with it.
        HRESULT GetPasswordInfo(int32_t* defined, int32_t*, BSTR* text) noexcept override
        {
            *defined = 1;
            *text = SysAllocString(u"not meant");
            return answer;
        }
        HRESULT answer = S_OK;
    };
    const auto host = MakeObject<Host>(path);
    host->diskSize = 1 * MiB;

    host->answer = E_ABORT;
    EXPECT_EQ(TryCreate(u"DVT", host), E_ABORT);
    EXPECT_FALSE(fs::exists(path));
    for (const HRESULT noPassword : {S_FALSE, E_NOTIMPL}) {
        host->answer = noPassword;
        EXPECT_EQ(TryCreate(u"DVT", host), S_OK);
        EXPECT_EQ(GetField(ReadFile(path), kDvtFlags), 0u);
    }
}

TEST_F(DvtCreation, AFailureLeavesNoFileUnlessOnlyFormattingFailed)
{
    // Each limit is named: no sector of a disk without one whole block could be written.
    const std::pair<uint64_t, HRESULT> refused[] = {
        {0, E_FAIL},
        {1000, ERR_DVT_TOO_SMALL},
        {512 * KiB - 1, ERR_DVT_TOO_SMALL},
        {2048 * GiB - kSector + 1, ERR_DVT_TOO_LARGE},
        {2048 * GiB, ERR_DVT_TOO_LARGE},
        {~uint64_t{0}, ERR_DVT_TOO_LARGE},
    };
    // One byte over the largest size rounds up to 2^32 sectors. For 2^64 - 1 the rounding itself
    // would wrap to 510 / 512 = 0 sectors, so the limit has to hold for the size in bytes.
    for (const auto& [size, status] : refused)
        EXPECT_EQ(TryCreate(u"DVT", DvtCreator(path, size)), status) << size;
    EXPECT_EQ(TryCreate(u"DVT", DvtCreator(path, 1 * MiB, kFsOther, String(129, u'x'))), E_FAIL);
    EXPECT_EQ(TryCreate(u"DVT", DvtCreator("", 1 * MiB)), E_INVALIDARG);
    EXPECT_FALSE(fs::exists(path));
    // With 0 the first change to the file fails, with 1 the second, when there is already
    // something to remove.
    for (const int allowed : {0, 1}) {
        const FileWatch watch(FailChangesAfter(allowed, kDiskFull));
        EXPECT_EQ(TryCreate(u"DVT", DvtCreator(path, 1 * MiB)), kDiskFull);
        EXPECT_FALSE(fs::exists(path));
    }

    // The image is complete before formatting fails, so the file stays and can be mounted.
    EXPECT_EQ(TryCreate(u"DVT", DvtCreator(path, 1 * MiB, kFsNtfs)), E_INVALIDARG);
    EXPECT_EQ(TryMount(path), S_OK);
}

struct DvtPasswordChange : DvtCreation {
    DvtPasswordChange() { WriteFile(path, original); }

    static ComPtr<IDVTImage> NewObject()
    {
        ComPtr<IDVArchiveCompressFile> creator;
        Must(Factory()->CreateArchive(u"DVT", creator.PutVoid()));
        return As<IDVTImage>(creator);
    }

    HRESULT TryChange(const WCHAR* from, const WCHAR* to) const
    {
        const auto image = NewObject();
        RETURN_IF_FAILED(image->OpenForPasswordChange(path.u16string().c_str()));
        return image->ChangePassword(from, to);
    }

    // Has to stand before the image built from it, as members are initialised in this order. Both
    // are ready when the constructor's body writes the file.
    const Bytes disk = RandomBytes(16 * KiB);
    const Bytes original = BuildDvt({.password = "old"}, disk);
};

TEST_F(DvtPasswordChange, RewritesOnlyTheHeaderAndFlushesIt)
{
    std::vector<FileOperation> operations;
    {
        const FileWatch watch([&](const FileEvent& event) {
            operations.push_back(event.operation);
            return S_OK;
        });
        ASSERT_EQ(TryChange(u"old", u"néw"), S_OK);
    }
    // With the flush last, success is not reported while the new header is still waiting in a
    // cache.
    EXPECT_EQ(operations.back(), FileOperation::Flush);

    const Bytes changed = ReadFile(path);
    EXPECT_TRUE(SameBytes(DiskInDvt(changed, "néw"), disk));
    // The data keeps its ciphertext although the password is new, so the master key is the same
    // and only its form in the header has changed.
    EXPECT_TRUE(SameBytes(std::span(changed).subspan(kSector), std::span(original).subspan(kSector)));
    EXPECT_NE(Slice(changed, kDvtSalt, 64), Slice(original, kDvtSalt, 64));
    EXPECT_EQ(TryMount(path, HostWithPassword("néw")), S_OK);
    EXPECT_EQ(TryMount(path, HostWithPassword("old")), ERR_DVT_PASSWORD_ERROR);
}

TEST_F(DvtPasswordChange, AFailureLeavesTheOldPassword)
{
    for (const WCHAR* wrong : {u"Old", u"", static_cast<const WCHAR*>(nullptr)})
        EXPECT_EQ(TryChange(wrong, u"new"), ERR_DVT_PASSWORD_ERROR);
    EXPECT_EQ(TryChange(u"old", u""), E_INVALIDARG);
    EXPECT_EQ(TryChange(u"old", String(129, u'x').c_str()), E_FAIL);
    EXPECT_EQ(NewObject()->ChangePassword(u"old", u"new"), E_FAIL);
    // When a flush fails, the new header may already be in the file. The old one must then be put
    // back for the comparison at the end to hold.
    for (const FileOperation failing : {FileOperation::Write, FileOperation::Flush}) {
        const FileWatch watch(
            [&](const FileEvent& event) { return event.operation == failing ? kIoError : S_OK; });
        EXPECT_EQ(TryChange(u"old", u"new"), kIoError);
    }
    {
        const auto inUse = Mount<IDVModuleDiskImage>(path, HostWithPassword("old"));
        EXPECT_EQ(TryChange(u"old", u"new"), StatusOf(SystemError::SharingViolation));
    }
    EXPECT_TRUE(SameBytes(ReadFile(path), original));
}

TEST_F(DvtPasswordChange, TakesOnlyASoundEncryptedImage)
{
    Bytes damaged = original;
    // The header is not sealed again after this, so it is refused even though the old password is
    // right.
    damaged[kDvtSalt] ^= 1;
    const std::pair<Bytes, HRESULT> cases[] = {
        {BuildDvt({}, disk), ERR_DVT_CHANGE_PASSWORD_NOT_SUPPORT},
        {BuildDvt({.version = 1}, disk), ERR_DVT_CHANGE_PASSWORD_NOT_SUPPORT},
        {damaged, ERR_DVT_HEADER_INVALID},
        {Slice(original, 0, 1000), ERR_NOT_THIS_FORMAT},
        {disk, ERR_NOT_THIS_FORMAT}};
    for (const auto& [file, status] : cases) {
        WriteFile(path, file);
        EXPECT_EQ(TryChange(u"old", u"new"), status);
    }
}

} // namespace
} // namespace NTest
