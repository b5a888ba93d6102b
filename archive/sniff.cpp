// An archive's signature stands at the start of the file or, in a self-extractor, right behind the last
// section of the program. A ZIP file without a comment is also known by its last record.

#include "archive/sniff.h"

#include "frame/bytes.h"
#include "frame/endian.h"
#include "platform/file.h"

using namespace std::string_view_literals;

namespace NDV7Z {
namespace {

using enum ArchiveKind;
using NPlatform::File;

constexpr auto kRarMarker = "Rar!\x1A\x07\0"sv;
constexpr auto kZipLocalHeader = "PK\3\4"sv;
constexpr auto kZipEndRecord = "PK\5\6"sv;
constexpr auto kWimSignature = "MSWIM\0\0\0"sv;
constexpr auto kQpaSignature = "QPA"sv;
constexpr auto kSevenZipSignature = "7z\xBC\xAF\x27\x1C"sv;
constexpr auto kNsisSignature = "\xEF\xBE\xAD\xDENullsoftInst"sv;
constexpr auto kNsisFlagsAndSignature = "\0\0\0\0\xEF\xBE\xAD\xDE"sv;
constexpr auto kDosSignature = "MZ"sv;

constexpr uint64_t kZipEndRecordSize = 22;
constexpr size_t kScanSize = 512 * KiB;

using Sample = std::array<uint8_t, 16>;

/// The marker of a RAR file and the start of its main header.
struct RarStart {
    static constexpr uint8_t kMainHeader = 0x73;
    static constexpr uint8_t kIsVolume = 1;

    std::array<uint8_t, 7> marker;
    Le16 crc;
    uint8_t type;
    uint8_t lowFlags;
    uint8_t highFlags; ///< They mark the first volume.
};
static_assert(sizeof(RarStart) == 12);

struct DosHeader {
    std::array<uint8_t, 60> unused;
    Endian<int32_t, std::endian::little> e_lfanew;
};
static_assert(sizeof(DosHeader) == 64);

/// As in a 32-bit program; the section headers follow.
struct NtHeaders {
    static constexpr uint16_t kMagicOf64Bits = 0x20B;
    static constexpr int64_t kLongerWith64Bits = 16;

    Le32 signature;
    Le16 machine;
    Le16 NumberOfSections;
    std::array<uint8_t, 16> restOfFileHeader;
    Le16 magic;
    std::array<uint8_t, 222> restOfOptionalHeader;
};
static_assert(sizeof(NtHeaders) == 248);

struct SectionHeader {
    std::array<uint8_t, 16> nameAndAddress;
    Le32 SizeOfRawData;
    Le32 PointerToRawData;
    std::array<uint8_t, 16> rest;
};
static_assert(sizeof(SectionHeader) == 40);

bool StartsWith(ByteView bytes, std::string_view signature)
{
    return TextOf(bytes).starts_with(signature);
}

/// Bytes beyond the end of the file count as zero.
template <Record T>
HRESULT ReadPadded(const File& file, int64_t offset, T& record)
{
    if (offset < 0)
        return StatusOf(SystemError::NegativeSeek);
    record = {};
    size_t done = 0;
    return file.ReadAt(static_cast<uint64_t>(offset), MutableBytesOf(record), done);
}

/// Where the last section of a program ends.
HRESULT FindOverlay(const File& file, uint32_t& overlay)
{
    DosHeader dos;
    RETURN_IF_FAILED(ReadPadded(file, 0, dos));
    NtHeaders nt;
    RETURN_IF_FAILED(ReadPadded(file, dos.e_lfanew, nt));

    const int64_t sections = dos.e_lfanew + int64_t{sizeof nt} +
                             (nt.magic == NtHeaders::kMagicOf64Bits ? NtHeaders::kLongerWith64Bits : 0);
    SectionHeader last;
    RETURN_IF_FAILED(ReadPadded(file, sections + (nt.NumberOfSections - 1) * int64_t{sizeof last}, last));
    overlay = last.PointerToRawData + last.SizeOfRawData;
    return S_OK;
}

HRESULT ReadHeadBehindProgram(const File& file, Sample& head)
{
    uint32_t overlay = 0;
    RETURN_IF_FAILED(FindOverlay(file, overlay));
    RETURN_IF_FAILED(ReadPadded(file, overlay, head));
    const int64_t behindFirstWord = int64_t{overlay} + int64_t{sizeof(Le32)};
    if (StartsWith(head, kNsisFlagsAndSignature))
        return ReadPadded(file, behindFirstWord, head);

    // The stub of a QPA archive puts a block of its own first, behind that block's length.
    std::array<uint8_t, 8> behindBlock;
    if (Succeeded(ReadPadded(file, behindFirstWord + *RecordAt<Le32>(head), behindBlock)) &&
        StartsWith(behindBlock, kQpaSignature))
        std::ranges::copy(behindBlock, head.begin());
    return S_OK;
}

HRESULT ReadArchiveHeadAndTail(const File& file, uint64_t size, Sample& head, Sample& tail,
                               bool& selfExtractor)
{
    tail = {};
    if (size >= kZipEndRecordSize)
        RETURN_IF_FAILED(ReadPadded(file, static_cast<int64_t>(size - kZipEndRecordSize), tail));
    RETURN_IF_FAILED(ReadPadded(file, 0, head));
    selfExtractor = StartsWith(head, kDosSignature);
    return selfExtractor ? ReadHeadBehindProgram(file, head) : S_OK;
}

/// Knows the kinds that may stand anywhere in a file.
ArchiveKind DetectArchiveSignature(ByteView data, bool& rarMultiVolume)
{
    Sample padded{};
    std::ranges::copy(data.first(std::min(data.size(), padded.size())), padded.begin());

    if (StartsWith(padded, kRarMarker)) {
        const RarStart start = *RecordAt<RarStart>(padded);
        if (start.type != RarStart::kMainHeader || !(start.lowFlags & RarStart::kIsVolume))
            return Rar;
        rarMultiVolume = true;
        return start.highFlags == 0 ? LaterRarVolume : Rar;
    }
    if (StartsWith(padded, kZipLocalHeader))
        return Zip;
    return StartsWith(padded, kWimSignature) ? Wim : Unknown;
}

ArchiveKind DetectByHeadAndTail(const Sample& head, const Sample& tail, bool& rarMultiVolume)
{
    if (const ArchiveKind kind = DetectArchiveSignature(head, rarMultiVolume); kind != Unknown)
        return kind;
    if (StartsWith(head, kQpaSignature))
        return Qpa;
    if (StartsWith(head, kSevenZipSignature))
        return SevenZip;
    if (StartsWith(head, kNsisSignature))
        return Nsis;
    return StartsWith(tail, kZipEndRecord) ? Zip : Unknown;
}

HRESULT ScanArchiveSignature(const File& file, SniffResult& result)
{
    Bytes buffer(kScanSize);
    size_t done = 0;
    RETURN_IF_FAILED(file.ReadAt(0, buffer, done));
    for (ByteView rest = ByteView(buffer).first(done); !rest.empty() && result.kind == Unknown;
         rest = rest.subspan(1)) {
        if (rest[0] == kRarMarker[0] || rest[0] == kZipLocalHeader[0] || rest[0] == kWimSignature[0])
            result.kind = DetectArchiveSignature(rest, result.rarMultiVolume);
    }
    return S_OK;
}

} // namespace

HRESULT SniffArchiveKind(StringView path, bool deep, SniffResult& result)
{
    result = {};
    File file;
    RETURN_IF_FAILED(file.Open(path));
    uint64_t size = 0;
    RETURN_IF_FAILED(file.GetSize(size));
    result.sizeLow = static_cast<uint32_t>(size);

    Sample head, tail;
    RETURN_IF_FAILED(ReadArchiveHeadAndTail(file, size, head, tail, result.selfExtractor));
    result.kind = DetectByHeadAndTail(head, tail, result.rarMultiVolume);
    return result.kind == Unknown && deep ? ScanArchiveSignature(file, result) : S_OK;
}

} // namespace NDV7Z
