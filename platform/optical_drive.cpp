/*
 * Maps a drive letter to one of the machine's `/dev/sr` devices and serves geometry, commands and
 * reads through the opened device. `OpenOpticalDrive` gives way to an installed opener; otherwise
 * it lists the devices anew at each call, so a letter may name another drive after one is plugged
 * in or removed. The opened file moves into the drive object, which keeps it from then on.
 */
#include "platform/optical_drive.h"

#include "platform/error.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/text.h"

#include <vector>

#include <linux/cdrom.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace NPlatform {
namespace {

constexpr WCHAR kFirstLetter = u'D';
constexpr WCHAR kLastLetter = u'Z';
constexpr int kMostDevices = 256;

DriveOpener g_opener;

class BlockDeviceDrive final : public OpticalDrive {
public:
    explicit BlockDeviceDrive(File device) : device_(std::move(device)) {}

    HRESULT GetGeometry(MediumGeometry& geometry) override
    {
        // An empty drive still reports a size. One that cannot tell its state gets the benefit of the doubt.
        const int state = ioctl(device_.NativeHandle(), CDROM_DRIVE_STATUS, CDSL_CURRENT);
        // `CDS_NO_INFO` is 0 and a failed call gives -1, so both go on to the size queries. No
        // disc (1), an open tray (2) and a drive not ready (3) stop here.
        if (state > CDS_NO_INFO && state != CDS_DISC_OK)
            return StatusOf(SystemError::NotReady);
        RETURN_IF_FAILED(Checked(ioctl(device_.NativeHandle(), BLKSSZGET, &geometry.sectorSize)));
        return device_.GetSize(geometry.size);
    }

    HRESULT SendCommand(ByteView command, std::chrono::seconds timeout) override
    {
        // What is not set stays zero, so the kernel gets neither a data buffer nor one for sense
        // data.
        sg_io_hdr_t request{};
        request.interface_id = 'S';
        request.dxfer_direction = SG_DXFER_NONE;
        request.cmd_len = static_cast<uint8_t>(command.size());
        request.cmdp = const_cast<uint8_t*>(command.data());
        request.timeout = static_cast<unsigned>(std::chrono::milliseconds(timeout).count());
        // The call succeeds once the drive has answered. A refusal would stand in the status
        // fields of `request`, which are not looked at.
        return Checked(ioctl(device_.NativeHandle(), SG_IO, &request));
    }

    HRESULT ReadAt(uint64_t offset, MutableByteView buffer, size_t& done) override
    {
        return device_.ReadAt(offset, buffer, done);
    }

private:
    File device_;
};

/// The numbers have gaps where a drive has been unplugged.
std::vector<String> ListDrives()
{
    std::vector<String> paths;
    // A gap must not end the search: with only `sr0` and `sr2` present, `D` is `sr0` and `E` is
    // `sr2`.
    for (int number = 0; number < kMostDevices; ++number) {
        const std::string path = "/dev/sr" + std::to_string(number);
        if (struct stat status{}; stat(path.c_str(), &status) == 0 && S_ISBLK(status.st_mode))
            paths.push_back(FromNativePath(path));
    }
    return paths;
}

} // namespace

HRESULT OpenOpticalDrive(WCHAR letter, std::unique_ptr<OpticalDrive>& drive)
{
    if (g_opener)
        return g_opener(letter, drive);

    const WCHAR capital = ToUpper(letter);
    if (capital < kFirstLetter || capital > kLastLetter)
        return ERR_IMAGE_DRIVER_NOT_SUPPORT;
    const std::vector<String> paths = ListDrives();
    // For `e`, the capital is `E` and the index 1, the second path found.
    const size_t index = capital - kFirstLetter;
    if (index >= paths.size())
        return ERR_IMAGE_DRIVE_NOT_FOUND;

    // `drive` is assigned only after the device has opened, so a failure here leaves the caller's
    // pointer as it was.
    File device;
    RETURN_IF_FAILED(device.Open(paths[index]));
    drive = std::make_unique<BlockDeviceDrive>(std::move(device));
    return S_OK;
}

void SetDriveOpener(DriveOpener opener)
{
    g_opener = std::move(opener);
}

} // namespace NPlatform
