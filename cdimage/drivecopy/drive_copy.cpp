/*
 * Copies a medium of cooked sectors into a file in one pass. The drive is opened and its geometry
 * checked before the callback is asked for a path, so an unsuitable medium leaves no file created
 * or emptied. The callback gets the total first and the bytes done after each chunk, and a failure
 * status from it ends the copy like one from the drive or the file.
 */
#include "cdimage/drivecopy/drive_copy.h"

#include "frame/bytes.h"
#include "frame/endian.h"
#include "frame/file_format.h"
#include "platform/optical_drive.h"

using namespace NDVModule;
using NPlatform::OpticalDrive;

namespace NISO {
namespace {

constexpr size_t kChunkSize = 512 * KiB;
constexpr std::chrono::seconds kCommandTimeout{108'000};

// Sent to the drive byte for byte, so the order of the fields, the big-endian speeds and the 12
// bytes must stay.
struct SetCdSpeedCommand {
    uint8_t operation = 0xBB;
    uint8_t rotationControl = 0;
    Be16 readSpeed;
    Be16 writeSpeed = 0;
    std::array<uint8_t, 6> reserved{};
};
static_assert(sizeof(SetCdSpeedCommand) == 12);

HRESULT QueryDriveSize(OpticalDrive& drive, uint64_t& size)
{
    NPlatform::MediumGeometry geometry{};
    if (Failed(drive.GetGeometry(geometry)) || geometry.sectorSize != kCookedSectorSize)
        return ERR_IMAGE_DRIVER_NOT_SUPPORT;
    size = geometry.size;
    return S_OK;
}

HRESULT SetDriveReadSpeed(OpticalDrive& drive, uint16_t speed)
{
    return drive.SendCommand(BytesOf(SetCdSpeedCommand{.readSpeed = speed}), kCommandTimeout);
}

HRESULT CopyDriveSectors(OpticalDrive& drive, IDVUpdateCallback& callback)
{
    String path;
    RETURN_IF_FAILED(AskOutputPath(callback, path));
    NPlatform::File output;
    RETURN_IF_FAILED(output.Open(path, NPlatform::OpenMode::CreateAlways));

    Bytes chunk(kChunkSize);
    uint64_t done = 0;
    size_t read = 0;
    // Only a read shorter than the chunk ends the loop, so a medium of exactly 1 MiB takes two
    // full reads and a third that brings nothing.
    do {
        RETURN_IF_FAILED(drive.ReadAt(done, chunk, read));
        RETURN_IF_FAILED(output.WriteAt(done, ByteView(chunk).first(read)));
        done += read;
        RETURN_IF_FAILED(callback.SetCompleted(&done));
    } while (read == chunk.size());
    return output.Close();
}

} // namespace

HRESULT CopyDriveToIso(WCHAR driveLetter, uint16_t speed, IDVUpdateCallback& callback)
{
    std::unique_ptr<OpticalDrive> drive;
    RETURN_IF_FAILED(NPlatform::OpenOpticalDrive(driveLetter, drive));
    uint64_t size = 0;
    RETURN_IF_FAILED(QueryDriveSize(*drive, size));
    RETURN_IF_FAILED(callback.SetTotal(size));
    if (speed != 0)
        RETURN_IF_FAILED(SetDriveReadSpeed(*drive, speed));
    return CopyDriveSectors(*drive, callback);
}

} // namespace NISO
