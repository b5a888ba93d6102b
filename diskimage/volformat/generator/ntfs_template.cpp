// An empty NTFS 3.1 volume of each size. The system files are described once, at the places of the layout
// table; the MFT, the directories and both bitmaps follow from that description.

#include "diskimage/volformat/generator/ntfs_template.h"

#include "diskimage/volformat/generator/ntfs_index.h"
#include "diskimage/volformat/generator/ntfs_log.h"
#include "diskimage/volformat/generator/ntfs_security.h"
#include "diskimage/volformat/ntfs_layout.h"

namespace NVOL {
namespace {

constexpr size_t kBootFileSize = 8 * KiB;
// 32 records of 1 KiB, so 32 KiB. The mirror repeats the first four.
constexpr size_t kMftSize = kRecordCount * kFileRecordSize;
constexpr size_t kMirrorSize = 4 * kFileRecordSize;
// At this one size the MFT lies in two halves of 16 KiB, and the mirror directly follows the first
// half.
constexpr uint64_t kSplitMftVolumeSize = 2 * GiB;

struct NtfsBootSector {
    BiosParameters bios;
    uint8_t driveNumber;
    uint8_t currentHead;
    uint8_t extendedSignature;
    uint8_t reserved;
    Le64 totalSectors;
    Le64 mftCluster;
    Le64 mirrorCluster;
    Le32 fileRecordSize; ///< A `SizeCode`, like the next.
    Le32 indexBufferSize;
    Le64 serialNumber;
    Le32 checksum;
    std::array<uint8_t, 426> bootCode;
    Le16 signature;
};
static_assert(sizeof(NtfsBootSector) == kDiskSectorSize);

struct VolumeInformation {
    Le64 reserved = 0;
    uint8_t majorVersion = 3;
    uint8_t minorVersion = 1;
    Le16 flags = 0;
};
static_assert(sizeof(VolumeInformation) == 12);

/// A bitmap is stored in whole 64-bit words.
constexpr size_t BitmapSize(uint64_t bits)
{
    // 32 bits take 8 bytes, and 65 bits take 16.
    return DivideRoundingUp(bits, 64) * sizeof(uint64_t);
}

// Bit 10 is mask 4 in byte 1. A bit that is already set means that two owners claim the same
// place, and at() throws when a bit lies past the end, so a bad layout stops the build instead of
// giving a damaged volume.
void MarkInUse(Bytes& bitmap, uint64_t first, uint64_t count = 1)
{
    for (uint64_t bit = first; bit < first + count; ++bit) {
        const uint8_t mask = 1 << bit % 8;
        if (bitmap.at(bit / 8) & mask)
            throw std::logic_error("two system files overlap");
        bitmap[bit / 8] |= mask;
    }
}

void MarkInUse(Bytes& bitmap, const Stream& stream)
{
    // Holes occupy no clusters. Without this test, $Bad, a hole as long as the volume, could not
    // be marked.
    for (const ClusterRun& run : stream.runs)
        if (run.first)
            MarkInUse(bitmap, *run.first, run.count);
}

void AppendBlob(Bytes& bytes, ByteView blob)
{
    // A reader finds the next blob only by this 32-bit length, so blobs must stay below 4 GiB.
    Append(bytes, Le32(blob.size()));
    Append(bytes, blob);
}

class NtfsVolume {
public:
    explicit NtfsVolume(size_t row) : layout_(NtfsLayoutTable[row]), size_(NtfsVolumeSize(row))
    {
        // The files come first, because the index of $Extend is made from those already in files_.
        DescribeFiles();
        DescribeDirectories();
    }

    /// $Boot and the pieces that belong to this size.
    Bytes Blobs() const
    {
        // The views below point into this buffer, so it must live until the pieces are joined.
        const Bytes mft = Mft();
        const ByteView mirror = ByteView(mft).first(kMirrorSize);
        const ByteView firstHalf = ByteView(mft).first(kMftSize / 2);
        const ByteView secondHalf = ByteView(mft).last(kMftSize / 2);

        std::array<Bytes, kNtfsPieceCount> pieces;
        pieces[kPieceLogFile] = CleanLogFile();
        pieces[kPieceMftBitmap] = AlignedTo(kDiskSectorSize, MftBitmap());
        // In a split MFT this piece holds records 0 to 15 and then the mirror, and the next piece
        // holds records 16 to 31. MirrorOffset and MftAttributes describe the same arrangement and
        // must change together with these lines.
        pieces[kPieceMft] = HasSplitMft() ? Joined(firstHalf, mirror) : mft;
        pieces[kPieceMftMirror] = Joined(HasSplitMft() ? secondHalf : mirror);
        pieces[kPieceVolumeBitmap] = VolumeBitmap();
        // Made only now, when files_ is complete: the root lists $Extend and also itself, under
        // the name ".".
        pieces[kPieceRootIndex] = IndexBuffer(DirectoryEntries(kRecordRoot, files_));
        pieces[kPieceRootSecurity] = AlignedTo(ClusterSize(), RootSecurityDescriptor());

        Bytes blobs;
        AppendBlob(blobs, PaddedTo(kBootFileSize, Joined(BootSector())));
        // Pieces before kFirstPieceOfSize are not written for each size. The rest go out in the
        // order of their numbers.
        for (const Bytes& piece : std::span(pieces).subspan(kFirstPieceOfSize))
            AppendBlob(blobs, piece);
        return blobs;
    }

private:
    /// A volume has 2^20 clusters until they reach their largest size.
    uint32_t ClusterSize() const { return std::min(size_ >> 20, 4 * KiB); }
    /// The last sector is no part of the file system: it is the place for a copy of the boot sector.
    uint64_t SectorCount() const { return size_ / kDiskSectorSize - 1; }
    // The sector kept back costs a whole cluster, as the division rounds down: a volume of 2 GiB
    // with clusters of 2 KiB has 2^20 - 1 of them.
    uint64_t ClusterCount() const { return SectorCount() * kDiskSectorSize / ClusterSize(); }
    bool HasSplitMft() const { return size_ == kSplitMftVolumeSize; }

    uint64_t MirrorOffset() const
    {
        return HasSplitMft() ? layout_[kPieceMft] + kMftSize / 2 : layout_[kPieceMftMirror];
    }

    ClusterRun RunAt(uint64_t offset, uint64_t size) const
    {
        // The offset must be a multiple of the cluster size, since a remainder would be dropped.
        // The size is rounded up, so the 8 bytes of the MFT's bitmap still take a cluster.
        return {offset / ClusterSize(), DivideRoundingUp(size, ClusterSize())};
    }

    Stream StreamAt(uint64_t offset, uint64_t size) const
    {
        return {size, ClusterSize(), {RunAt(offset, size)}};
    }
    Attribute DataAt(uint64_t offset, uint64_t size) const { return {kData, {}, {}, StreamAt(offset, size)}; }

    std::vector<Attribute> MftAttributes() const
    {
        Attribute records = DataAt(layout_[kPieceMft], kMftSize);
        // Replaces the single run by two of 16 KiB, or 8 clusters of 2 KiB each. The size of the
        // stream stays 32 KiB.
        if (HasSplitMft())
            records.stream->runs = {RunAt(layout_[kPieceMft], kMftSize / 2),
                                    RunAt(layout_[kPieceMftMirror], kMftSize / 2)};
        return {records, {kBitmap, {}, {}, StreamAt(layout_[kPieceMftBitmap], BitmapSize(kRecordCount))}};
    }

    void DescribeFiles()
    {
        const Attribute noData{kData};
        const Attribute version{kVolumeInformation, {}, Joined(VolumeInformation{})};
        // One hole across all clusters: the stream has the size of the volume but owns nothing,
        // which says that no cluster is bad.
        const Stream noBadClusters{ClusterCount() * ClusterSize(), ClusterSize(), {{{}, ClusterCount()}}};
        // Takes the exact size of the stream, although the template set pads the same bytes to
        // whole sectors.
        const Stream descriptors = StreamAt(layout_[kPieceSecurityStream], SecurityStream().size());
        const Attribute definitions = DataAt(layout_[kPieceAttrDef], AttributeDefinitions().size());
        const Attribute bitmap = DataAt(layout_[kPieceVolumeBitmap], BitmapSize(ClusterCount()));
        const Attribute upcase = DataAt(layout_[kPieceUpcase], kUpcaseEntries * sizeof(Le16));
        // The attributes of each file must be listed by rising type and then by name, because they
        // are encoded in this order. $Extend and the root are added by DescribeDirectories.
        files_ = {
            {kRecordMft, u"$MFT", kSecurityRead, MftAttributes()},
            {kRecordMftMirror, u"$MFTMirr", kSecurityRead, {DataAt(MirrorOffset(), kMirrorSize)}},
            {kRecordLogFile, u"$LogFile", kSecurityRead, {DataAt(layout_[kPieceLogFile], kLogFileSize)}},
            {kRecordVolume, u"$Volume", kSecurityReadWrite, {{kVolumeName}, version, noData}},
            {kRecordAttrDef, u"$AttrDef", kSecurityRead, {definitions}},
            {kRecordBitmap, u"$Bitmap", kSecurityRead, {bitmap}},
            {kRecordBoot, u"$Boot", kSecurityRead, {DataAt(0, kBootFileSize)}},
            {kRecordBadClusters, u"$BadClus", kSecurityRead, {noData, {kData, u"$Bad", {}, noBadClusters}}},
            {kRecordSecure, u"$Secure", kSecurityReadWrite, SecureAttributes(descriptors), FileRole::View},
            {kRecordUpcase, u"$UpCase", kSecurityRead, {upcase}},
        };
        // Records 12 to 15 have no name but count as in use, so they get empty data and a bit in
        // the MFT's bitmap. Records 16 to 23 are left free.
        for (uint32_t number = kFirstNamelessRecord; number < kFirstFreeRecord; ++number)
            files_.push_back({number, {}, kSecurityReadWrite, {noData}});

        const auto addView = [&](RecordNumber number, StringView name, std::vector<Attribute> indexes) {
            files_.push_back({number, name, kSecurityReadWrite, indexes, FileRole::View, kRecordExtend});
        };
        addView(kRecordQuota, u"$Quota", QuotaAttributes(ClusterSize()));
        addView(kRecordObjectId, u"$ObjId", {SmallIndex(u"$O", kByNumbers, {}, ClusterSize())});
        addView(kRecordReparse, u"$Reparse", {SmallIndex(u"$R", kByNumbers, {}, ClusterSize())});
    }

    void DescribeDirectories()
    {
        // $Extend need not be in files_ yet, since its parent is the root and it does not list
        // itself.
        const Attribute extendIndex = SmallIndex(kDirectoryIndexName, kByFileName,
                                                 DirectoryEntries(kRecordExtend, files_), ClusterSize());
        files_.push_back({kRecordExtend, u"$Extend", kSecurityReadWrite, {extendIndex}, FileRole::Directory});

        const Stream descriptor = StreamAt(layout_[kPieceRootSecurity], RootSecurityDescriptor().size());
        auto root = LargeDirectoryIndex(StreamAt(layout_[kPieceRootIndex], kIndexBufferSize));
        // The descriptor's type, 0x50, is lower than that of the index root, 0x90, so it has to go
        // in front.
        root.insert(root.begin(), {kSecurityDescriptor, {}, {}, descriptor});
        // kOwnDescriptor is 0, which leaves out the tail with the identifier, so the descriptor
        // attribute added above applies.
        files_.push_back({kRecordRoot, u".", kOwnDescriptor, root, FileRole::Directory});
    }

    /// In clusters or, when it is less than one, as the negated power of two.
    uint8_t SizeCode(size_t size) const
    {
        // With clusters of 4096 bytes, a record of 1024 gives -10, stored as 0xF6, and an index
        // buffer gives 1. The return type keeps it to one byte, so the other three of the 32-bit
        // field stay 0. A size below a cluster must be a power of two.
        return size >= ClusterSize() ? size / ClusterSize() : -std::countr_zero(size);
    }

    NtfsBootSector BootSector() const
    {
        constexpr uint8_t kFirstHardDisk = 0x80;
        constexpr uint8_t kNtfsSignature = 0x80;
        constexpr uint64_t kSerialNumberBase = 0x5A7E'31C4'9B02'D6F8;

        auto sector = NewBootSector<NtfsBootSector>(TextField("NTFS    "));
        sector.bios.sectorsPerCluster = ClusterSize() / kDiskSectorSize;
        sector.driveNumber = kFirstHardDisk;
        sector.extendedSignature = kNtfsSignature;
        sector.totalSectors = SectorCount();
        sector.mftCluster = layout_[kPieceMft] / ClusterSize();
        sector.mirrorCluster = MirrorOffset() / ClusterSize();
        sector.fileRecordSize = SizeCode(kFileRecordSize);
        sector.indexBufferSize = SizeCode(kIndexBufferSize);
        // Differs between volume sizes but is the same in each build. Volumes made from one
        // template start with the same number.
        sector.serialNumber = kSerialNumberBase + SectorCount();
        return sector;
    }

    Bytes Mft() const
    {
        Bytes mft;
        for (uint32_t number = 0; number < kRecordCount; ++number) {
            // files_ is not sorted by number, so each record is searched for. The gaps must be
            // filled too, since record n is found at n * 1024.
            const auto file = std::ranges::find(files_, number, &SystemFile::number);
            Append(mft, file != files_.end() ? FileRecord(*file) : FreeFileRecord(number));
        }
        return mft;
    }

    Bytes MftBitmap() const
    {
        Bytes bitmap(BitmapSize(kRecordCount));
        // Two files with one number would make MarkInUse throw here.
        for (const SystemFile& file : files_)
            MarkInUse(bitmap, file.number);
        return bitmap;
    }

    Bytes VolumeBitmap() const
    {
        Bytes bitmap(BitmapSize(ClusterCount()));
        // Covers all streams in the volume, including $Boot at cluster 0, and so also checks that
        // the places in the layout table do not collide.
        for (const SystemFile& file : files_)
            for (const Attribute& attribute : file.attributes)
                if (attribute.stream)
                    MarkInUse(bitmap, *attribute.stream);
        // The bits beyond the last cluster must never be taken for free ones.
        MarkInUse(bitmap, ClusterCount(), bitmap.size() * 8 - ClusterCount());
        return bitmap;
    }

    const NtfsLayout& layout_;
    const uint64_t size_;
    std::vector<SystemFile> files_;
};

} // namespace

Bytes ComposeNtfsTemplateSet()
{
    // The definitions and the security stream are the same for all sizes and stand once at the
    // front. The blobs of each size follow in the order of the layout table, so a reader must walk
    // them in this order.
    Bytes set;
    AppendBlob(set, AttributeDefinitions());
    AppendBlob(set, AlignedTo(kDiskSectorSize, SecurityStream()));
    for (size_t row = 0; row < NtfsLayoutTable.size(); ++row)
        AppendBlob(set, NtfsVolume(row).Blobs());
    return set;
}

} // namespace NVOL
