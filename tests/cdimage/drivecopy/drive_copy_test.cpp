/*
 * Copies a medium to an image through TryCreate and checks the file, the progress, the commands
 * sent and the reported result. The fixture installs an opener that hands the engine a FileDrive
 * over an ordinary file in place of a real drive. The fixture's DriveState is shared with every
 * FileDrive: a test sets it before the copy to make calls fail, and reads the recorded commands
 * from it afterwards.
 */
#include "platform/optical_drive.h"
#include "support/engine.h"
#include "support/file_faults.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace NTest {
namespace {

constexpr uint64_t kChunk = 512 * KiB;

struct DriveState {
    uint32_t sectorSize = kCookedSectorSize;
    HRESULT geometryStatus = S_OK;
    HRESULT commandStatus = S_OK;
    std::vector<Bytes> commands;
};

/// A drive whose medium is a file.
class FileDrive final : public NPlatform::OpticalDrive {
public:
    FileDrive(const Path& medium, DriveState& state) : state_(state) { Must(file_.Open(medium.u16string())); }

    HRESULT GetGeometry(NPlatform::MediumGeometry& geometry) override
    {
        geometry.sectorSize = state_.sectorSize;
        RETURN_IF_FAILED(state_.geometryStatus);
        return file_.GetSize(geometry.size);
    }

    HRESULT SendCommand(ByteView command, std::chrono::seconds) override
    {
        // Recorded before the status is returned, so a command that fails is listed too.
        state_.commands.emplace_back(command.begin(), command.end());
        return state_.commandStatus;
    }

    HRESULT ReadAt(uint64_t offset, MutableByteView buffer, size_t& done) override
    {
        return file_.ReadAt(offset, buffer, done);
    }

private:
    NPlatform::File file_;
    DriveState& state_;
};

class DriveCopy : public testing::Test {
protected:
    DriveCopy()
    {
        NPlatform::SetDriveOpener([this](WCHAR letter, std::unique_ptr<NPlatform::OpticalDrive>& opened) {
            EXPECT_EQ(letter, u'E');
            opened = std::make_unique<FileDrive>(medium, drive);
            return S_OK;
        });
    }
    // The opener captures this, so it must be gone before the fixture is.
    ~DriveCopy() override { NPlatform::SetDriveOpener({}); }

    ComPtr<UpdateHost> NewHost(uint16_t speed = 0) const
    {
        const auto host = MakeObject<UpdateHost>(folder / "copy.iso");
        host->driveLetter = u'E';
        host->driveSpeed = speed;
        return host;
    }

    static void ExpectFailure(const ComPtr<UpdateHost>& host, HRESULT status)
    {
        EXPECT_EQ(TryCreate(u"ISO", host), status);
        // This also demands that the result is reported exactly once.
        EXPECT_THAT(host->results, ElementsAre(status));
    }

    const TempFolder folder;
    // Two full chunks and a short one of 3 sectors. medium is written from data into folder, so
    // both must be declared before it.
    const Bytes data = RandomBytes(2 * kChunk + 3 * kCookedSectorSize);
    const Path medium = WriteFile(folder / "medium", data);
    DriveState drive;
};

TEST_F(DriveCopy, CopiesEverySectorAtTheChosenSpeed)
{
    const auto host = NewHost(/*speed=*/0x1B90);
    ASSERT_EQ(TryCreate(u"ISO", host), S_OK);

    EXPECT_TRUE(SameBytes(ReadFile(host->output), data));
    // The speed 0x1B90 goes into bytes 2 and 3, high byte first.
    EXPECT_THAT(drive.commands, ElementsAre(Bytes{0xBB, 0, 0x1B, 0x90, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(host->progress.total, data.size());
    EXPECT_THAT(host->progress.completed, ElementsAre(kChunk, 2 * kChunk, data.size()));
    EXPECT_THAT(host->results, ElementsAre(S_OK));
}

TEST_F(DriveCopy, AMediumOfWholeChunksEndsAtAnEmptyReadAndNoSpeedSendsNoCommand)
{
    std::filesystem::resize_file(medium, kChunk);
    const auto host = NewHost();
    ASSERT_EQ(TryCreate(u"ISO", host), S_OK);

    EXPECT_TRUE(SameBytes(ReadFile(host->output), Slice(data, 0, kChunk)));
    // The first read fills a whole chunk and cannot show the end; the empty read after it does,
    // and the same count is reported again.
    EXPECT_THAT(host->progress.completed, ElementsAre(kChunk, kChunk));
    EXPECT_THAT(drive.commands, IsEmpty());
}

TEST_F(DriveCopy, AnUnfitDriveFailsBeforeAFileIsMade)
{
    // Each assignment resets the other fields to their defaults, so one fault is tested at a time.
    // The case of commandStatus needs a nonzero speed, as without one no command is sent.
    drive = {.sectorSize = 512};
    ExpectFailure(NewHost(), ERR_IMAGE_DRIVER_NOT_SUPPORT);
    drive = {.geometryStatus = StatusOf(SystemError::NotReady)};
    ExpectFailure(NewHost(), ERR_IMAGE_DRIVER_NOT_SUPPORT);
    drive = {.commandStatus = kIoError};
    ExpectFailure(NewHost(/*speed=*/706), kIoError);

    // No machine that runs the tests has 23 optical drives.
    NPlatform::SetDriveOpener({});
    for (const auto& [letter, status] : {std::pair{u'C', ERR_IMAGE_DRIVER_NOT_SUPPORT},
                                         {u'?', ERR_IMAGE_DRIVER_NOT_SUPPORT},
                                         {u'z', ERR_IMAGE_DRIVE_NOT_FOUND}}) {
        const auto host = NewHost();
        host->driveLetter = letter;
        ExpectFailure(host, status);
    }
    EXPECT_FALSE(exists(folder / "copy.iso"));
}

TEST_F(DriveCopy, AFailureMidwayIsTheResultAndLeavesWhatWasCopied)
{
    for (const auto& failure :
         {std::pair(FileOperation::Read, kIoError), {FileOperation::Write, kDiskFull}}) {
        // Only the access at the second chunk fails, so the first is already in the copy.
        const FileWatch watch([&](const FileEvent& event) {
            return event.operation == failure.first && event.offset == kChunk ? failure.second : S_OK;
        });
        ExpectFailure(NewHost(), failure.second);
        EXPECT_TRUE(SameBytes(ReadFile(folder / "copy.iso"), Slice(data, 0, kChunk)));
    }

    const auto cancelling = NewHost();
    cancelling->progress.cancelAt = 2 * kChunk;
    ExpectFailure(cancelling, E_ABORT);
}

} // namespace
} // namespace NTest
