// The commands that only look: probe, info, list and explain.

#include "commands.h"
#include "extract.h"
#include "opening.h"
#include "platform/file_system.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

using namespace NDVModule;

namespace NHost {
namespace {

// One flag and the word shown for it. NamesOf tests `bits` as a mask, so an entry of several bits
// would match when just one of them is set.
struct BitName {
    uint32_t bits;
    std::string_view name;
};

// The names come in the order of the table, and bits that it lacks are passed over: with {1, "a"}
// and {4, "b"}, 5 gives "a, b" and 2 gives "none".
std::string NamesOf(uint32_t value, std::initializer_list<BitName> names)
{
    std::string text;
    for (const auto& [bits, name] : names) {
        if (value & bits)
            text.append(text.empty() ? "" : ", ").append(name);
    }
    return text.empty() ? "none" : text;
}

std::string LongSize(uint64_t bytes)
{
    return std::to_string(bytes) + " bytes" + (bytes < KiB ? "" : " (" + ShortSize(bytes) + ")");
}

std::string_view FileSystemName(uint32_t fsClass)
{
    switch (fsClass) {
    case kFsFat32: return "FAT32";
    case kFsFat16: return "FAT16";
    case kFsNtfs: return "NTFS";
    default: return "unknown file system";
    }
}

void DescribeDisk(Context& context, const Mounted& mounted, std::ostream& out)
{
    out << "type: disk image\n";
    for (const PartitionChoice& partition : mounted.partitions) {
        // PartitionNumber gives the number that the mount callback compares with the wanted
        // partition, so what is shown here can be used to choose one.
        out << "partition " << PartitionNumber(partition.index) << ": " << FileSystemName(partition.fsClass)
            << ", " << LongSize(partition.sizeBytes) << (partition.readOnly ? ", read-only" : "") << '\n';
    }
    DISK_GEOMETRY geometry{};
    context.Check(mounted.disk->GetGeometry(&geometry, sizeof geometry));
    out << "geometry: " << geometry.Cylinders << " cylinders, " << geometry.TracksPerCylinder
        << " tracks per cylinder, " << geometry.SectorsPerTrack << " sectors per track, "
        << geometry.BytesPerSector << " bytes per sector\n";
}

void DescribeDisc(Context& context, IDVModuleCDImage& disc, std::ostream& out)
{
    DISK_GEOMETRY_EX geometry{};
    context.Check(disc.GetDriveGeometryEx(&geometry, sizeof geometry));
    const uint32_t sectorSize = geometry.Geometry.BytesPerSector;
    // The division drops an incomplete last sector: 1,000,000 bytes in sectors of 2048 count as
    // 488.
    out << "type: disc image\nsize: " << LongSize(geometry.DiskSize)
        << "\nsectors: " << geometry.DiskSize / sectorSize << " of " << sectorSize << " bytes\n";

    CDROM_TOC toc{};
    context.Check(disc.GetToc(&toc, sizeof toc));
    for (const TRACK_DATA& track : toc.TrackData) {
        // The array has a fixed length and starts as zeros, so a track number of 0 marks the end
        // of the entries that GetToc filled in.
        if (track.TrackNumber == 0)
            break;
        if (track.TrackNumber == TRACK_DATA::kLeadOut)
            out << "lead-out:";
        else
            out << "track " << +track.TrackNumber
                << (track.Control & TRACK_DATA::kDataTrack ? ": data" : ": audio");
        // The fields are bytes, which a stream would write as characters; the unary plus makes
        // them numbers. A width holds for one value only and is set each time: 0, 2, 0 becomes
        // 00:02:00.
        const auto [unused, minute, second, frame] = track.Address;
        out << " at " << std::setfill('0') << std::setw(2) << +minute << ':' << std::setw(2) << +second << ':'
            << std::setw(2) << +frame << '\n';
    }
}

void DescribeItems(Context& context, IDVArchiveBase& archive, std::ostream& out)
{
    const std::vector<Item> items = ItemsOf(context, archive);
    uint64_t size = 0;
    for (const Item& item : items)
        size += item.size;
    out << "items: " << items.size() << "\nsize: " << LongSize(size) << '\n';
}

String CommentOf(Context& context, IDVArchiveBase& archive)
{
    // The first call has no buffer and only asks for the size in bytes. For "hello" that is 10,
    // which makes a buffer of 6 characters whose last stays zero; returning through c_str() then
    // cuts the text at its first zero.
    uint32_t bytes = 0;
    context.Check(archive.GetComment(nullptr, &bytes));
    if (bytes == 0)
        return {};
    String comment(bytes / sizeof(WCHAR) + 1, 0);
    context.Check(archive.GetComment(comment.data(), &bytes));
    return comment.c_str();
}

void DescribeArchive(Context& context, IDVArchiveBase& archive, std::ostream& out)
{
    // A format whose name is too long for the record has none to show.
    ArchiveInfo info{};
    // A failure here costs only the name: the flags still come from `info`, which starts as zeros
    // and so reads as "none" where the call wrote nothing.
    const bool named = Succeeded(archive.GetArchiveInfo(&info));
    out << "type: " << (named ? Printable(info.type.data()) + " " : "") << "archive\nflags: "
        << NamesOf(info.flags, {{ArchiveInfo::kSolid, "solid"},
                                {ArchiveInfo::kVolume, "volume"},
                                {ArchiveInfo::kSelfExtractor, "self-extractor"},
                                {ArchiveInfo::kUpdatable, "updatable"}})
        << '\n';
    DescribeItems(context, archive, out);
    if (const String comment = CommentOf(context, archive); !comment.empty())
        out << "comment: " << PrintableLines(comment) << (comment.ends_with(u'\n') ? "" : "\n");
}

} // namespace

void Probe(Context& context)
{
    uint32_t caps = 0;
    context.Check(context.Factory().GetCaps(context.options.subject.c_str(), context.options.deep, &caps));
    // The plain number comes first, so it also shows bits for which NamesOf has no name.
    Print(std::to_string(caps) + " " +
          NamesOf(caps, {{kCapsBrowse, "browse"},
                         {kCapsCreate, "create"},
                         {kCapsMount, "mount"},
                         {kCapsIndexed, "indexed"}}) +
          "\n");
}

void Info(Context& context)
{
    // The report is gathered here and printed in one piece, so a step that throws leaves no half
    // of it on the output.
    std::ostringstream out;
    const Mounted mounted = Mount(context, Purpose::Describe);
    // For Purpose::Describe, Mount refuses to take an archive file as a mounted one and returns an
    // empty result, which is what sends the subject on to Browse.
    const auto archive =
        mounted.disk || mounted.disc || mounted.items ? ComPtr<IDVArchiveBase>() : Browse(context);
    if (mounted.disk)
        DescribeDisk(context, mounted, out);
    else if (mounted.disc)
        DescribeDisc(context, *mounted.disc, out);
    else if (mounted.items)
        DescribeItems(context, *mounted.items, out << "type: folder\n");
    else
        DescribeArchive(context, *archive, out);
    Print(out.view());
    // With no items nothing is decoded, but damage to the archive as a whole still counts as a
    // failure. It comes after Print so that the description is shown even then.
    if (archive)
        TestItems(context, archive, {});
}

void List(Context& context)
{
    ComPtr<IDVArchiveBase> archive;
    if (NPlatform::IsFolder(context.options.subject))
        archive = Mount(context, Purpose::Describe).items;
    // Must be settled before the next lines fill `archive`, since afterwards a folder and an
    // archive look alike and only an archive is tested at the end.
    const bool isArchive = !archive;
    if (isArchive)
        archive = Browse(context);

    std::string lines;
    for (const Item& item : ItemsOf(context, *archive)) {
        lines.append(std::to_string(item.size)).append("\t").append(Printable(item.path));
        // A folder is marked by one trailing slash, whether or not its path already had it: `docs`
        // and `docs/` both end as `docs/`.
        lines.append(item.isFolder && !item.path.ends_with(u'/') ? "/\n" : "\n");
    }
    Print(lines);
    // The list of a damaged archive may be incomplete.
    if (isArchive)
        TestItems(context, archive, {});
}

void Explain(Context& context)
{
    uint32_t isWarning = 0;
    const String text = context.TextOf(HRESULT{StatusBits(context.options.status)}, &isWarning);
    // An empty text means that there is no message for this status, which ends the command as a
    // failure instead of printing an empty line.
    if (text.empty())
        throw Failure{{}, StatusOf(SystemError::MessageNotFound)};
    Print(Printable(text) + "\n");
    if (isWarning)
        Tell({}, u"This status is a warning.");
}

} // namespace NHost
