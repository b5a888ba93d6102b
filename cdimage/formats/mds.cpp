/*
 * Reads an MDS descriptor into a Disc and finds the data file that goes with it.
 * ParseMdsDescriptor checks the signature and then branches on the version: a readable descriptor
 * is followed from header to session to blocks, while for an enciphered one the data file itself
 * is examined. Track 1 sets the layout and names the data file, and the other tracks are checked
 * against it before the table of contents is built. The disc is filled step by step, so after a
 * failure it may be partly changed.
 */
#include "cdimage/formats/mds.h"

#include "cdimage/formats/companion.h"
#include "cdimage/formats/signature.h"
#include "cdimage/sector_layout.h"
#include "frame/endian.h"
#include "platform/text.h"

namespace NISO {
namespace {

constexpr uint64_t kLargestDescriptor = 10 * MiB;
constexpr StringView kDataExtension = u".mdf";
/// Stands for the descriptor's own name.
constexpr StringView kSameName = u"*.mdf";

struct MdsVersion {
    uint8_t major;
    uint8_t minor;

    bool IsEnciphered() const { return major >= 2; }
    // Version 1.5 stores names in 16-bit units, and 1.4 in the ANSI code page.
    bool HasWideNames() const { return major == 1 && minor >= 5; }
};

struct MdsHeader {
    std::array<char, kMdsSignature.size()> signature;
    MdsVersion version;
    Le16 mediumType;
    Le16 sessionCount;
    std::array<uint8_t, 58> unused;
    Le32 firstSession;
};
static_assert(sizeof(MdsHeader) == 84);

struct MdsSession {
    // Signed, because a session's pregap lies before sector 0.
    Endian<int32_t, std::endian::little> firstSector;
    Le32 lastSector;
    Le16 number;
    uint8_t blockCount;
    std::array<uint8_t, 3> unused;
    Le16 lastTrack;
    Le32 unused2;
    Le32 firstBlock;
};
static_assert(sizeof(MdsSession) == 24);

/// A track, or another point of the table of contents.
struct MdsBlock {
    static constexpr uint8_t kLastTrackPoint = 0x99;
    static constexpr uint8_t kLeadOutPoint = 0xA2;

    uint8_t mode;
    uint8_t subchannel;
    uint8_t adrControl;
    uint8_t unused;
    uint8_t point;
    std::array<uint8_t, 4> unused2;
    Msf address;
    Le32 unused3;
    Le16 sectorSize;
    std::array<uint8_t, 34> unused4;
    Le32 fileNameBlock;
    std::array<uint8_t, 24> unused5;

    // Points above the limit, such as 0xA2 for the lead-out, are entries of the table of contents
    // and not tracks.
    bool IsTrack() const { return point >= 1 && point <= kLastTrackPoint; }
};
static_assert(sizeof(MdsBlock) == 80);

std::optional<SectorLayout> LayoutOf(const MdsBlock& track)
{
    using enum SectorLayout;
    constexpr std::array<std::optional<SectorLayout>, 8> kByLowBits{
        Mode2, Audio, Mode1, Mode2, Mode2Form1, Mode2Form2, std::nullopt, Mode2};
    // Only the low three bits count: a mode of 0xAA leaves 2 and gives Mode1, 0xA9 leaves 1 and
    // gives Audio, and a remainder of 6 has no layout.
    return kByLowBits[track.mode % kByLowBits.size()];
}

/// Nothing when the text does not end within the descriptor.
template <class Unit, class Char>
std::optional<std::basic_string<Char>> TextAt(ByteView descriptor, uint64_t offset)
{
    std::basic_string<Char> text;
    // RecordAt gives nothing once a unit would pass the end of the descriptor, which bounds the
    // loop when the terminating zero is missing.
    for (; const auto unit = RecordAt<Unit>(descriptor, offset); offset += sizeof(Unit)) {
        if (*unit == 0)
            return text;
        text += static_cast<Char>(*unit);
    }
    return std::nullopt;
}

std::optional<String> StoredFileName(ByteView descriptor, uint32_t fileNameBlock, bool wideNames)
{
    // The name is two steps away: the block's field is the offset of a record, and that record
    // starts with the offset of the text.
    const auto offset = RecordAt<Le32>(descriptor, fileNameBlock);
    if (!offset)
        return std::nullopt;
    if (wideNames)
        return TextAt<Le16, WCHAR>(descriptor, *offset);
    const auto ansi = TextAt<char, char>(descriptor, *offset);
    return ansi ? std::optional(NPlatform::FromAnsi(*ansi)) : std::nullopt;
}

HRESULT FindMdfDataFile(StringView descriptorPath, const std::optional<String>& storedName, String& dataPath)
{
    if (!storedName)
        return E_FAIL;
    // This path is returned without a search, so a missing data file shows only when the caller
    // opens it.
    if (NPlatform::EqualsNoCase(*storedName, kSameName)) {
        dataPath = SiblingPath(descriptorPath, kDataExtension);
        return S_OK;
    }
    const String joined = String(NPlatform::FolderOf(descriptorPath)) + *storedName;
    // MAX_PATH counts the terminating zero, so the longest path let through has 259 characters.
    if (joined.size() >= MAX_PATH)
        return E_FAIL;
    // The stored name is tried first, in the descriptor's folder. If the pair was renamed, that
    // name is stale, and a data file named like the descriptor is taken.
    auto found = FindFile(joined);
    if (!found)
        found = FindSibling(descriptorPath, kDataExtension);
    if (!found)
        return ERR_IMAGE_MDS_NO_FILE;
    dataPath = *found;
    return S_OK;
}

HRESULT ReadBlocks(ByteView descriptor, const MdsSession& session, std::vector<MdsBlock>& blocks)
{
    if (!FitsWithin(session.firstBlock, session.lastTrack * sizeof(MdsBlock), descriptor.size()))
        return E_FAIL;
    // The size of the list is also the index of the next block, so `blocks` must come in empty.
    // Each block is checked against the descriptor's end by itself.
    while (blocks.size() < session.blockCount) {
        const auto block =
            RecordAt<MdsBlock>(descriptor, session.firstBlock + blocks.size() * sizeof(MdsBlock));
        if (!block)
            return E_FAIL;
        blocks.push_back(*block);
    }
    return S_OK;
}

HRESULT SetLayout(Disc& disc, const MdsSession& session, const MdsBlock& firstTrack)
{
    const auto layout = LayoutOf(firstTrack);
    if (!layout)
        return E_FAIL;
    RETURN_IF_FAILED(SetSectorLayout(disc, *layout, firstTrack.sectorSize));
    // A session that starts at -150 has no stored pregap if kPregapFrames is 150; one that starts
    // at 0 has all 150 frames. The sum is made in 64 bits with a sign, so that an earlier start is
    // clamped to 0 and does not wrap.
    const int64_t storedPregap = std::max<int64_t>(int64_t{session.firstSector} + kPregapFrames, 0);
    disc.dataStart = static_cast<uint64_t>(storedPregap) * kRawSectorSize;
    disc.imageSize = uint64_t{session.lastSector} * firstTrack.sectorSize;
    disc.audioDisc = layout == SectorLayout::Audio;
    // An audio sector is handed out at the raw size, whatever sector size the descriptor gives.
    if (disc.audioDisc)
        disc.bytesPerSector = kRawSectorSize;
    return S_OK;
}

HRESULT BuildToc(Toc& toc, const std::vector<MdsBlock>& blocks, const MdsBlock& firstTrack)
{
    const MdsBlock* leadOut = nullptr;
    for (const MdsBlock& block : blocks) {
        if (block.point == MdsBlock::kLeadOutPoint)
            leadOut = &block;
        if (!block.IsTrack())
            continue;
        // One layout and one data file have to serve the whole disc, so a track that differs from
        // the first in either is refused.
        if (block.sectorSize != firstTrack.sectorSize || block.fileNameBlock != firstTrack.fileNameBlock ||
            toc.TrackCount() == Toc::kMostTracks)
            return E_FAIL;
        toc.AddTrackEntry(block.address, block.adrControl);
    }
    // Set after the loop, as the lead-out's block may come before those of the tracks. If there
    // are several, the last one counts; if there is none, the table is left without it.
    if (leadOut)
        toc.SetLeadOut(leadOut->address, leadOut->adrControl);
    return S_OK;
}

HRESULT ParseFirstSession(Disc& disc, ByteView descriptor, StringView descriptorPath, String* dataPath)
{
    const auto header = RecordAt<MdsHeader>(descriptor);
    if (!header || header->sessionCount == 0)
        return E_FAIL;
    const auto session = RecordAt<MdsSession>(descriptor, header->firstSession);
    if (!session)
        return E_FAIL;
    std::vector<MdsBlock> blocks;
    RETURN_IF_FAILED(ReadBlocks(descriptor, *session, blocks));
    // Track 1 is searched for by its point, because other points may come before it in the list.
    const auto firstTrack = std::ranges::find(blocks, 1, &MdsBlock::point);
    if (firstTrack == blocks.end())
        return E_FAIL;

    RETURN_IF_FAILED(SetLayout(disc, *session, *firstTrack));
    if (dataPath) {
        const auto name =
            StoredFileName(descriptor, firstTrack->fileNameBlock, header->version.HasWideNames());
        RETURN_IF_FAILED(FindMdfDataFile(descriptorPath, name, *dataPath));
    }
    return BuildToc(disc.toc, blocks, *firstTrack);
}

HRESULT DescribeFromDataFile(Disc& disc, StringView descriptorPath, String* dataPath)
{
    const auto path = FindSibling(descriptorPath, kDataExtension);
    if (!path)
        return ERR_IMAGE_MDS_NOT_SUPPORT;
    // A scratch disc, so that the source opened for the detection is closed again and the caller's
    // disc gets only the format and the size. Its table of contents is not touched.
    Disc plain;
    RETURN_IF_FAILED(OpenFileSource(*path, plain.source));
    if (Failed(DetectSectorFormat(plain)))
        return ERR_IMAGE_MDS_NOT_SUPPORT;
    disc.format = plain.format;
    disc.imageSize = plain.source->Size();
    if (dataPath)
        *dataPath = *path;
    return S_OK;
}

} // namespace

HRESULT ParseMdsDescriptor(Disc& disc, StringView descriptorPath, String* dataPath)
{
    Bytes descriptor;
    RETURN_IF_FAILED(ReadSmallFile(descriptorPath, kLargestDescriptor, descriptor));
    if (!TextOf(descriptor).starts_with(kMdsSignature))
        return ERR_NOT_THIS_FORMAT;
    // Read by itself, before any other field, because the rest means nothing when it is
    // enciphered. If the file ends right after the signature there is no version, and
    // ParseFirstSession then fails on the header.
    const auto version = RecordAt<MdsVersion>(descriptor, kMdsSignature.size());
    return version && version->IsEnciphered() ? DescribeFromDataFile(disc, descriptorPath, dataPath)
                                              : ParseFirstSession(disc, descriptor, descriptorPath, dataPath);
}

} // namespace NISO
