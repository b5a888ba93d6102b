// The log begins with two copies of its restart page, and two of the record page that was written last.

#include "diskimage/volformat/generator/ntfs_log.h"

#include "diskimage/volformat/generator/ntfs_block.h"

namespace NVOL {
namespace {

constexpr size_t kPageSize = 4096;
constexpr size_t kLeadingPages = 4;
constexpr uint16_t kNoClient = 0xFFFF;
constexpr uint8_t kNeverWritten = 0xFF;

struct RestartPageHeader {
    BlockHeader block;
    Le32 systemPageSize;
    Le32 logPageSize;
    Le16 restartAreaOffset;
    Le16 minorVersion;
    Le16 majorVersion;
};
static_assert(sizeof(RestartPageHeader) == 30);

struct RestartArea {
    static constexpr uint16_t kVolumeIsClean = 2;

    Le64 currentSequenceNumber;
    Le16 clientCount;
    Le16 firstFreeClient;
    Le16 firstClientInUse;
    Le16 flags;
    Le32 wrapCountBits;
    Le16 length;
    Le16 clientsOffset;
    Le64 fileSize;
    Le32 lastRecordLength;
    Le16 recordHeaderLength;
    Le16 recordsOffset;
    Le32 openCount;
    std::array<uint8_t, 20> reserved;
};
static_assert(sizeof(RestartArea) == 64);

struct LogClient {
    Le64 oldestSequenceNumber;
    Le64 restartSequenceNumber;
    Le16 previous;
    Le16 next;
    Le16 useCount;
    std::array<uint8_t, 6> reserved;
    Le32 nameBytes;
    std::array<WCHAR, 64> name;
};
static_assert(sizeof(LogClient) == 160);

struct RecordPageHeader {
    BlockHeader block;
    Le32 flags;
    Le16 pageCount;
    Le16 pagePosition;
    Le16 nextRecordOffset;
    std::array<uint8_t, 6> reserved;
    Le64 lastEndSequenceNumber;
};
static_assert(sizeof(RecordPageHeader) == 40);

constexpr size_t kRecordsOffset = BodyOffset<RecordPageHeader>(kPageSize);

/// Its one client is not in use, so whoever mounts the volume starts the log afresh.
Bytes RestartPage()
{
    constexpr StringView kClientName = u"NTFS";
    constexpr uint16_t kRecordHeaderLength = 48;
    // A sequence number is a count of wraps above an offset in the file, in units of the alignment.
    constexpr uint32_t kOffsetBits = std::bit_width(kLogFileSize / kNtfsAlignment);

    const RestartPageHeader header{.block = {TextField("RSTR")},
                                   .systemPageSize = kPageSize,
                                   .logPageSize = kPageSize,
                                   .restartAreaOffset = BodyOffset<RestartPageHeader>(kPageSize),
                                   .minorVersion = 1,
                                   .majorVersion = 1};
    const RestartArea area{.clientCount = 1,
                           .firstFreeClient = 0,
                           .firstClientInUse = kNoClient,
                           .flags = RestartArea::kVolumeIsClean,
                           .wrapCountBits = 64 - kOffsetBits,
                           .length = sizeof(RestartArea) + sizeof(LogClient),
                           .clientsOffset = sizeof(RestartArea),
                           .fileSize = kLogFileSize,
                           .recordHeaderLength = kRecordHeaderLength,
                           .recordsOffset = kRecordsOffset,
                           .openCount = 1};
    LogClient client{.previous = kNoClient, .next = kNoClient, .nameBytes = BytesOf(kClientName).size()};
    std::ranges::copy(kClientName, client.name.begin());
    return ProtectedBlock(header, Joined(area, client), kPageSize);
}

Bytes EmptyRecordPage()
{
    // In place of a sequence number, the copy of a page has the offset at which the page belongs.
    const RecordPageHeader header{
        .block = {.magic = TextField("RCRD"), .logSequenceNumber = kLeadingPages * kPageSize},
        .pageCount = 1,
        .pagePosition = 1,
        .nextRecordOffset = kRecordsOffset};
    return ProtectedBlock(header, {}, kPageSize);
}

} // namespace

Bytes CleanLogFile()
{
    return PaddedTo(kLogFileSize, Joined(RestartPage(), RestartPage(), EmptyRecordPage(), EmptyRecordPage()),
                    kNeverWritten);
}

} // namespace NVOL
