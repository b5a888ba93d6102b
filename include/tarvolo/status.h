// Status codes. `IDVModuleErrorLookup` turns them into texts.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <tuple> // `std::ignore` drops a status on purpose.

constexpr int32_t StatusBits(uint32_t bits)
{
    return static_cast<int32_t>(bits);
}

/// The result of an operation: a 32-bit integer that cannot be dropped unseen. Any value may occur, not
/// only those named here. The names double as the keys of the localisation file, misspellings and all.
enum [[nodiscard]] HRESULT : int32_t{
    S_OK = 0,
    S_FALSE = 1,
    E_NOTIMPL = StatusBits(0x80004001),
    E_NOINTERFACE = StatusBits(0x80004002),
    E_ABORT = StatusBits(0x80004004),
    E_FAIL = StatusBits(0x80004005),
    STG_E_INVALIDFUNCTION = StatusBits(0x80030001),
    E_OUTOFMEMORY = StatusBits(0x8007000E),
    E_INVALIDARG = StatusBits(0x80070057),
    ERR_FALSE = S_FALSE,
    ERR_FAIL = E_FAIL,

    // Warnings.
    WARNING_IMAGE_MAYBE_ENCRYPTED = StatusBits(0xA0030000),
    WARNING_QPA_COMMENT_INVALID = StatusBits(0xA0030001),
    WARNING_DVT_MAYBE_PROBLEM = StatusBits(0xA0030002),

    // Files and disks.
    ERR_DVMODULE_OPEN_FAILD = StatusBits(0xE0030000),
    ERR_DISK_NO_VALID_PART = StatusBits(0xE0030001),
    ERR_DISK_DYNAMIC_DISK_NOT_SUPPORT = StatusBits(0xE0030002),
    ERR_DISK_TOO_LARGE = StatusBits(0xE0030003),
    ERR_DISK_RAM_TOO_LARGE = StatusBits(0xE0030004),
    ERR_DISK_GPT_NOT_SUPPORT = StatusBits(0xE0030005),
    ERR_DISK_NOT_PARTITIONED = StatusBits(0xE0030006),

    // Archives.
    ERR_MAKE_INDEX_NULL = StatusBits(0xE0031000),
    ERR_QPA_CHUNK_TOO_BIG = StatusBits(0xE0031100),
    ERR_QPA_VERSION_NOT_SUPPORT = StatusBits(0xE0031101),
    ERR_QPA_HEADER_INVALID = StatusBits(0xE0031102),
    ERR_QPA_MODIYF_MUTLI_VOL_NOT_SUPPORT = StatusBits(0xE0031103),
    ERR_QPA_FILEINFO_INVLAID = StatusBits(0xE0031104),
    ERR_RAR_NOT_SUPPORT_SOLID_VOLUME = StatusBits(0xE0031200),
    ERR_RAR_NOT_FIRST_VOLUME = StatusBits(0xE0031201),
    ERR_RAR_MAKEINDEX_ABORT = StatusBits(0xE0031202),
    ERR_RAR_MAKEINDEX_ERROR = StatusBits(0xE0031203),
    ERR_RAR_VER_NOT_SUPPROT = StatusBits(0xE0031204),
    ERR_ZIP_NOT_SUPPORT_METHOD = StatusBits(0xE0031300),

    // CD/DVD images.
    ERR_IMAGE_CUE_NOT_FOUND = StatusBits(0xE0032000),
    ERR_IMAGE_CUE_NO_FILE = StatusBits(0xE0032001),
    ERR_IMAGE_CUE_ILLEGAL = StatusBits(0xE0032002),
    ERR_IMAGE_CUE_NOT_SUPPORT_MULTI_TYPE = StatusBits(0xE0032003),
    ERR_IMAGE_CUE_NOT_SUPPORT_MUTLI_FILE_TYPE = StatusBits(0xE0032004),
    ERR_IMAGE_APE_NOT_SUPPORT = StatusBits(0xE0032005),
    ERR_IMAGE_FLAC_NOT_SUPPORT = StatusBits(0xE0032006),
    ERR_IMAGE_WV_NOT_SUPPORT = StatusBits(0xE0032007),
    ERR_IMAGE_ISZ_NOT_SUPPORT = StatusBits(0xE0032008),
    ERR_IMAGE_MDS_NO_FILE = StatusBits(0xE0032009),
    ERR_IMAGE_MDS_NOT_SUPPORT = StatusBits(0xE003200A),
    ERR_IMAGE_NRG_NOT_SUPPORT = StatusBits(0xE003200B),
    ERR_IMAGE_DRIVER_NOT_SUPPORT = StatusBits(0xE003200C),
    ERR_IMAGE_WAV_NOT_SUPPORT = StatusBits(0xE003200D),
    // Audio that a sheet names, of a kind that is not read.
    ERR_IMAGE_MPEG_AUDIO_NOT_SUPPORT = StatusBits(0xE003200E),
    ERR_IMAGE_AC3_NOT_SUPPORT = StatusBits(0xE003200F),
    ERR_IMAGE_OGG_NOT_SUPPORT = StatusBits(0xE0032010),
    ERR_IMAGE_MATROSKA_NOT_SUPPORT = StatusBits(0xE0032011),
    ERR_IMAGE_AU_NOT_SUPPORT = StatusBits(0xE0032012),
    ERR_IMAGE_CAF_NOT_SUPPORT = StatusBits(0xE0032013),
    ERR_IMAGE_W64_NOT_SUPPORT = StatusBits(0xE0032014),
    ERR_IMAGE_AIFF_NOT_SUPPORT = StatusBits(0xE0032015),
    ERR_IMAGE_RIFF_NOT_SUPPORT = StatusBits(0xE0032016),
    ERR_IMAGE_MP4_NOT_SUPPORT = StatusBits(0xE0032017),
    ERR_IMAGE_ASF_NOT_SUPPORT = StatusBits(0xE0032018),
    ERR_IMAGE_AUDIO_NOT_SUPPORT = StatusBits(0xE0032019),
    ERR_IMAGE_DRIVE_NOT_FOUND = StatusBits(0xE003201A),
    /// The low byte of these two holds the number of the track.
    ERR_IMAGE_CUE_TRACK_BACKWARDS = StatusBits(0xE0032100),
    ERR_IMAGE_CUE_TRACK_PAST_END = StatusBits(0xE0032200),

    // VMDK.
    ERR_VMDK_NOT_SUPPORT_VER = StatusBits(0xE0033000),
    ERR_VMDK_NOT_SUPPORT_ESX = StatusBits(0xE0033001),
    ERR_VMDK_NOT_SUPPORT_PHYSICAL_DISK = StatusBits(0xE0033002),
    ERR_VMDK_NOT_SUPPORT_OPTIMIZED = StatusBits(0xE0033003),
    ERR_VMDK_NOT_SUPPORT_TYPE = StatusBits(0xE0033004),
    ERR_VMDK_NEED_DESCRIPTOR = StatusBits(0xE0033005),
    ERR_VMDK_FILE_NOT_FIND = StatusBits(0xE0033006),
    ERR_VMDK_LOWER_FILE_CHANGED = StatusBits(0xE0033007),
    ERR_VMDK_DESCRIPTOR_ILLEGAL = StatusBits(0xE0033008),
    ERR_VMDK_EXTENT_NOACCESS = StatusBits(0xE0033009),
    ERR_VMDK_INVALID_HEADER = StatusBits(0xE003300A),
    ERR_VMDK_FILE_NOT_MATCH = StatusBits(0xE003300B),
    ERR_VMDK_FILE_DAMAGED = StatusBits(0xE003300C),
    ERR_VMDK_EXTENT_OUTSIDE_FOLDER = StatusBits(0xE003300D),

    // VDI.
    ERR_VDI_HEADER_INVALID = StatusBits(0xE0034000),
    ERR_VDI_NOT_SUPPORT = StatusBits(0xE0034001),
    ERR_VDI_FILE_NOT_MATCH = StatusBits(0xE0034002),
    ERR_VDI_FILE_LOWER_FILE_CHANGED = StatusBits(0xE0034003),
    ERR_VDI_FILE_DAMAGED = StatusBits(0xE0034004),

    // VHD.
    ERR_VHD_INVALID_HEADER = StatusBits(0xE0035000),
    ERR_VHD_VER_NOT_SUPPORT = StatusBits(0xE0035001),
    ERR_VHD_NOT_SUPPORT = StatusBits(0xE0035002),
    ERR_VHD_FILE_DAMAGED = StatusBits(0xE0035003),
    ERR_VHD_PART_OUTSIDE_FOLDER = StatusBits(0xE0035004),
    ERR_VHD_DIFFERENCING_NOT_SUPPORT = StatusBits(0xE0035005),

    // Network sources.
    ERR_NET_URL_CONNECT_FALID = StatusBits(0xE0036000),
    ERR_NET_URL_NOT_SUPPORT = StatusBits(0xE0036001),
    ERR_NET_SERVER_NOT_SUPPORT = StatusBits(0xE0036002),
    ERR_NET_FTP_PASSWORD_ERROR = StatusBits(0xE0036003),
    ERR_NET_FILE_NOT_FOUND = StatusBits(0xE0036004),
    ERR_NET_GET_FILE_SIZE_FAILD = StatusBits(0xE0036006),
    ERR_NET_SECURE_URL_NOT_SUPPORT = StatusBits(0xE0036007),

    // DVT.
    ERR_DVT_VER_NOT_SUPPORT = StatusBits(0xE0037000),
    ERR_DVT_HEADER_INVALID = StatusBits(0xE0037001),
    ERR_DVT_PASSWORD_ERROR = StatusBits(0xE0037002),
    ERR_DVT_CHANGE_PASSWORD_NOT_SUPPORT = StatusBits(0xE0037003),
    ERR_DVT_TOO_LARGE = StatusBits(0xE0037004),
    ERR_DVT_TOO_SMALL = StatusBits(0xE0037005),
    ERR_DVT_TAIL_NOT_WRITABLE = StatusBits(0xE0037006),

    /// A descriptor or parser declines a file; the factory asks the next one.
    ERR_NOT_THIS_FORMAT = StatusBits(0xE00E1001),

    // The outcome of one item of an extraction.
    ERR_ITEM_FAILED = StatusBits(0xE00E0001),
    ERR_ITEM_CRC = StatusBits(0xE00E0003),
    ERR_ITEM_DATA = StatusBits(0xE00E0004),
    ERR_ITEM_PASSWORD = StatusBits(0xE00E0005),

    /// An output stream has all the bytes that it wants; the archive library stops.
    EXTRACT_WINDOW_FULL = 0x00010000,
    /// A layer of a VMDK lacks a range, which is then read from its parent. It never reaches a host.
    VMDK_NOT_ALLOCATED = 0x00300000,
};

/// The operating-system errors that a status can carry, by their Windows numbers.
enum class SystemError : uint16_t {
    InvalidFunction = 1,
    FileNotFound = 2,
    PathNotFound = 3,
    TooManyOpenFiles = 4,
    AccessDenied = 5,
    InvalidHandle = 6,
    OutOfMemory = 14,
    NotSameDevice = 17,
    WriteProtect = 19,
    NotReady = 21,
    GeneralFailure = 31,
    SharingViolation = 32,
    LockViolation = 33,
    EndOfFile = 38,
    NotSupported = 50,
    FileExists = 80,
    InvalidParameter = 87,
    BrokenPipe = 109,
    DiskFull = 112,
    InvalidName = 123,
    ModuleNotFound = 126,
    NegativeSeek = 131,
    FolderNotEmpty = 145,
    LockFailed = 167,
    Busy = 170,
    NameTooLong = 206,
    MessageNotFound = 317,
    NoAccess = 998,
    IoDevice = 1117,
    InvalidUserBuffer = 1784,
    CannotResolveName = 1921,
    NetworkUnreachable = 10051,
    ConnectionAborted = 10053,
    ConnectionReset = 10054,
    NotConnected = 10057,
    TimedOut = 10060,
    ConnectionRefused = 10061,
    HostUnreachable = 10065,
    HostNotFound = 11001,
};

constexpr HRESULT StatusOf(SystemError error)
{
    return HRESULT{StatusBits(0x80070000 | static_cast<uint32_t>(error))};
}

/// Unlike in COM, S_FALSE counts as a failure.
constexpr bool Succeeded(HRESULT status)
{
    return status >= 0 && status != S_FALSE;
}

constexpr bool Failed(HRESULT status)
{
    return !Succeeded(status);
}

#define RETURN_IF_FAILED(...)                                                                                \
    do {                                                                                                     \
        if (const HRESULT stepStatus = (__VA_ARGS__); Failed(stepStatus))                                    \
            return stepStatus;                                                                               \
    } while (false)

/// Runs the body of an interface method, so that an exception leaves it as a status.
template <class Body>
HRESULT Guarded(Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}
