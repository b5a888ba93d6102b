// An archive's signature stands at the start of the file or, in a self-extractor, right behind the last
// section of the program. A ZIP file without a comment is also known by its last record.

#include "archive/sniff.h"

#include "frame/bytes.h"
#include "frame/endian.h"
#include "frame/program_file.h"
#include "platform/file.h"

using namespace std::string_view_literals;

namespace NDV7Z {
namespace {

using enum ArchiveKind;
using NPlatform::File;

constexpr auto kRarMarker = "Rar!\x1A\x07\0"sv;
constexpr auto kRar5Marker = "Rar!\x1A\x07\x01\0"sv;
constexpr auto kZipLocalHeader = "PK\3\4"sv;
constexpr auto kZipEndRecord = "PK\5\6"sv;
constexpr auto kWimSignature = "MSWIM\0\0\0"sv;
constexpr auto kQpaSignature = "QPA"sv;
constexpr auto kSevenZipSignature = "7z\xBC\xAF\x27\x1C"sv;
constexpr auto kNsisSignature = "\xEF\xBE\xAD\xDENullsoftInst"sv;
constexpr auto kNsisFlagsAndSignature = "\0\0\0\0\xEF\xBE\xAD\xDE"sv;

constexpr uint64_t kZipEndRecordSize = 22;
constexpr uint64_t kScanSize = 512 * KiB;

/// The main header of RAR 5 may reach beyond the first 16 bytes.
using Sample = std::array<uint8_t, 32>;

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

bool StartsWith(ByteView bytes, std::string_view signature)
{
    return TextOf(bytes).starts_with(signature);
}

/// Of RAR 5: a number of seven bits a byte, lowest first.
std::optional<uint64_t> TakeNumber(ByteView& bytes)
{
    uint64_t value = 0;
    for (unsigned shift = 0; shift < 64 && !bytes.empty(); shift += 7) {
        const uint8_t byte = bytes.front();
        bytes = bytes.subspan(1);
        value |= uint64_t{byte & 0x7Fu} << shift;
        if (!(byte & 0x80))
            return value;
    }
    return std::nullopt;
}

/// Behind the marker of RAR 5: the CRC-32 and size of the main header, its type, flags, the sizes that the
/// flags announce, the archive's flags and, in every volume but the first, its number. With encrypted
/// headers the main header cannot be seen, and the archive is taken for a whole one.
ArchiveKind DetectRar5Volume(ByteView header, bool& rarMultiVolume)
{
    constexpr uint64_t kMainHeader = 1;
    constexpr uint64_t kHasExtra = 1, kHasData = 2;
    constexpr uint64_t kIsVolume = 1, kHasVolumeNumber = 2;
    header = header.subspan(std::min<size_t>(header.size(), sizeof(Le32)));
    const auto size = TakeNumber(header);
    const auto type = size ? TakeNumber(header) : std::nullopt;
    const auto flags = type == kMainHeader ? TakeNumber(header) : std::nullopt;
    if (!flags || (*flags & kHasExtra && !TakeNumber(header)) || (*flags & kHasData && !TakeNumber(header)))
        return ArchiveKind::Rar;
    const auto archiveFlags = TakeNumber(header);
    if (!archiveFlags || !(*archiveFlags & kIsVolume))
        return ArchiveKind::Rar;
    rarMultiVolume = true;
    const auto number = *archiveFlags & kHasVolumeNumber ? TakeNumber(header) : std::nullopt;
    return number.value_or(0) != 0 ? ArchiveKind::LaterRarVolume : ArchiveKind::Rar;
}

/// Bytes beyond the end of the file count as zero.
HRESULT ReadPaddedAt(const File& file, uint64_t offset, MutableByteView buffer)
{
    FillWithZeros(buffer);
    size_t done = 0;
    return file.ReadAt(offset, buffer, done);
}

/// The head of the archive behind the program, which may be an installer's or have a block before it.
HRESULT ReadHeadBehindProgram(const File& file, uint32_t overlay, Sample& head)
{
    RETURN_IF_FAILED(ReadPaddedAt(file, overlay, head));
    const uint64_t behindFirstWord = overlay + sizeof(Le32);
    if (StartsWith(head, kNsisFlagsAndSignature))
        return ReadPaddedAt(file, behindFirstWord, head);

    // The stub of a QPA archive puts a block of its own first, behind that block's length.
    std::array<uint8_t, 8> behindBlock;
    if (Succeeded(ReadPaddedAt(file, behindFirstWord + *RecordAt<Le32>(head), behindBlock)) &&
        StartsWith(behindBlock, kQpaSignature))
        std::ranges::copy(behindBlock, head.begin());
    return S_OK;
}

/// The head is that of the file, or that of what lies behind the program. A file that only begins like a
/// program, but has no program's headers, is taken as it is.
HRESULT ReadArchiveHeadAndTail(const File& file, uint64_t size, Sample& head, Sample& tail,
                               SniffResult& result)
{
    tail = {};
    if (size >= kZipEndRecordSize)
        RETURN_IF_FAILED(ReadPaddedAt(file, size - kZipEndRecordSize, tail));
    RETURN_IF_FAILED(ReadPaddedAt(file, 0, head));
    std::optional<uint32_t> overlay;
    if (StartsWith(head, kDosSignature))
        RETURN_IF_FAILED(FindOverlay(std::bind_front(ReadPaddedAt, std::cref(file)), size, overlay));
    if (!overlay)
        return S_OK;
    result.selfExtractor = true;
    result.offset = *overlay;
    return ReadHeadBehindProgram(file, *overlay, head);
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
    if (StartsWith(padded, kRar5Marker))
        return DetectRar5Volume(ByteView(padded).subspan(kRar5Marker.size()), rarMultiVolume);
    if (StartsWith(padded, kZipLocalHeader))
        return Zip;
    return StartsWith(padded, kWimSignature) ? Wim : Unknown;
}

ArchiveKind DetectByHead(const Sample& head, bool& rarMultiVolume)
{
    if (const ArchiveKind kind = DetectArchiveSignature(head, rarMultiVolume); kind != Unknown)
        return kind;
    if (StartsWith(head, kQpaSignature))
        return Qpa;
    if (StartsWith(head, kSevenZipSignature))
        return SevenZip;
    return StartsWith(head, kNsisSignature) ? Nsis : Unknown;
}

HRESULT ScanArchiveSignature(const File& file, uint64_t size, SniffResult& result)
{
    Bytes buffer(std::min(size, kScanSize));
    size_t done = 0;
    RETURN_IF_FAILED(file.ReadAt(0, buffer, done));
    const ByteView data = ByteView(buffer).first(done);
    for (size_t offset = 0; offset < data.size(); ++offset) {
        const uint8_t first = data[offset];
        if (first != kRarMarker[0] && first != kZipLocalHeader[0] && first != kWimSignature[0])
            continue;
        result.kind = DetectArchiveSignature(data.subspan(offset), result.rarMultiVolume);
        if (result.kind != Unknown) {
            result.offset = offset;
            return S_OK;
        }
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
    RETURN_IF_FAILED(ReadArchiveHeadAndTail(file, size, head, tail, result));
    result.kind = DetectByHead(head, result.rarMultiVolume);
    if (result.kind == Unknown) {
        result.offset = 0;
        result.kind = StartsWith(tail, kZipEndRecord) ? Zip : Unknown;
    }
    return result.kind == Unknown && deep ? ScanArchiveSignature(file, size, result) : S_OK;
}

ArchiveKind DetectArchiveAt(ByteView head, bool& rarMultiVolume)
{
    return DetectArchiveSignature(head, rarMultiVolume);
}

} // namespace NDV7Z
