#include "diskimage/vhd/part_files.h"

#include "frame/blocks.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tarvolo/records.h"

#include <climits>
#include <functional>

namespace NVHD {
namespace {

constexpr size_t kLastPartNumber = 64;
/// A part is cut one sector below a multiple of this, which keeps it under the limits of 2 and 4 GiB.
constexpr uint64_t kCutUnit = 128 * MiB;
constexpr uint64_t kCopiedPiece = MiB;
constexpr HRESULT kDiskFull = StatusOf(SystemError::DiskFull);
constexpr uint32_t kNotAllocated = 0xFFFFFFFF;

HRESULT VhdHasCookie(ByteSpace& file, uint64_t offset)
{
    decltype(VhdFooter::cookie) cookie{};
    RETURN_IF_FAILED(file.ReadAt(offset, MutableBytesOf(cookie)));
    return FieldText(cookie) == VhdFooter::kCookie ? S_OK : ERR_NOT_THIS_FORMAT;
}

uint64_t LastSectorOf(const ByteSpace& file)
{
    return file.Size() - std::min(file.Size(), sizeof(VhdFooter));
}

HRESULT ReadLastSector(ByteSpace& file, VhdFooter& footer)
{
    return file.ReadAt(LastSectorOf(file), MutableBytesOf(footer));
}

HRESULT EndsInFooter(ByteSpace& file)
{
    return VhdHasCookie(file, LastSectorOf(file));
}

/// Copies all from `start` on into an empty file, the footer first so that the image always ends in one.
HRESULT CopyTail(ImageFile& from, uint64_t start, ImageFile& to)
{
    Bytes piece(sizeof(VhdFooter));
    for (uint64_t end = from.Size(); end > start; end -= piece.size()) {
        if (end != from.Size())
            piece.resize(std::min(end - start, kCopiedPiece));
        const uint64_t offset = end - piece.size();
        RETURN_IF_FAILED(from.ReadAt(offset, piece));
        if (to.Size() == 0 || !IsAllZeros(piece))
            RETURN_IF_FAILED(to.WriteAt(offset - start, piece));
    }
    return S_OK;
}

} // namespace

HRESULT PartFiles::Open(const String& path, bool& readOnly, String& refused)
{
    RETURN_IF_FAILED(parts_.emplace_back(io_).Open(path));
    HRESULT probe = VhdHasCookie(parts_.front(), 0);
    // A fixed disk has only the footer at its end. Once it is split, just its name speaks for the image file.
    mayBeSplit_ = Succeeded(probe) || NPlatform::HasExtension(path, {kVhdExtension});
    if (probe == ERR_NOT_THIS_FORMAT)
        probe = EndsInFooter(parts_.front());
    if (Succeeded(probe) || mayBeSplit_) {
        RETURN_IF_FAILED(OpenLaterParts(refused));
        RETURN_IF_FAILED(LeaveStrayParts());
    }
    RETURN_IF_FAILED(probe == ERR_NOT_THIS_FORMAT ? EndsInFooter(*this) : probe);

    for (ImageFile& part : parts_) {
        if (!readOnly)
            RETURN_IF_FAILED(part.ReopenWritable(readOnly));
        if (!part.HoldsWholeSectors())
            return ERR_VHD_FILE_DAMAGED;
    }
    return S_OK;
}

HRESULT PartFiles::OpenLaterParts(String& refused)
{
    while (parts_.size() <= kLastPartNumber) {
        const String name = NPlatform::FindCompanion(PartName(parts_.size()));
        const auto place = PlaceInFolderOf(parts_.front().Path(), name);
        if (!place) {
            refused = name;
            return ERR_VHD_PART_OUTSIDE_FOLDER;
        }
        ImageFile part(io_);
        const HRESULT status = part.Open(*place);
        if (status == StatusOf(SystemError::FileNotFound) || status == StatusOf(SystemError::NameTooLong))
            break;
        RETURN_IF_FAILED(status);
        if (!part.IsAt(*place)) {
            refused = name;
            return ERR_VHD_PART_OUTSIDE_FOLDER;
        }
        parts_.push_back(std::move(part));
    }
    return S_OK;
}

/// An image that ends in its own footer is whole, and a split one ends in data: a file that lies beside a
/// whole one is not its part. The image ends with the first part that ends in its footer and holds all that
/// the image needs, as an image joined again from its parts may have them left beside it; else with the last
/// that ends in its footer, as a footer that had moved on may also be left at the end of a part that was cut.
/// A dynamic disk's copy at its start names its footer, and still tells, where the footer itself is damaged,
/// which files end in another image's footer.
HRESULT PartFiles::LeaveStrayParts()
{
    if (parts_.size() < 2)
        return S_OK;
    std::vector<VhdFooter> ends(parts_.size());
    for (size_t number = 0; number < parts_.size(); ++number)
        RETURN_IF_FAILED(ReadLastSector(parts_[number], ends[number]));
    VhdFooter own{};
    RETURN_IF_FAILED(parts_.front().ReadAt(0, MutableBytesOf(own)));
    const auto sound = [](const VhdFooter& footer) {
        return FieldText(footer.cookie) == VhdFooter::kCookie && VhdFooterChecksumOk(footer);
    };
    if (!sound(own)) {
        const auto first = std::ranges::find_if(ends, sound);
        if (first == ends.end())
            return S_OK;
        own = *first;
    }
    const auto sameImage = [&](const VhdFooter& end) {
        return sound(end) && end.uniqueId == own.uniqueId && end.currentSize == own.currentSize &&
               end.diskType == own.diskType && end.dataOffset == own.dataOffset;
    };
    const std::array<std::function<bool(const VhdFooter&)>, 3> tiers{
        [&](const VhdFooter& end) { return std::ranges::equal(BytesOf(end), BytesOf(own)); }, sameImage,
        [&](const VhdFooter& end) { return !sound(end); }};
    std::vector<size_t> counts; // Of the parts up to each one that ends in the image's footer.
    for (const auto& holds : tiers) {
        for (size_t number = 0; number < ends.size(); ++number)
            if (holds(ends[number]))
                counts.push_back(number + 1);
        if (!counts.empty())
            break;
    }
    size_t count = counts.empty() ? 1 : counts.back();
    // A split image was joined again into the image file, or into an earlier part, and the parts behind it
    // were left: the image ends with the first part behind all that it holds.
    if (counts.size() > 1) {
        uint64_t contents = 0;
        RETURN_IF_FAILED(EndOfContents(own, contents));
        const auto holdsAll = [&](size_t candidate) {
            uint64_t size = 0;
            for (const ImageFile& part : std::span(parts_).first(candidate))
                size += part.Size();
            return contents != 0 && size >= contents + sizeof(VhdFooter);
        };
        const auto first = std::ranges::find_if(counts, holdsAll);
        count = first == counts.end() ? counts.back() : *first;
    }
    // A part that a cut had begun, or that was joined into the image, holds nothing that the image needs: the
    // next cut may take its place.
    leftOver_ = parts_.size() > count &&
                (parts_[count].Size() == 0 || std::ranges::find(counts, count + 1) != counts.end());
    while (parts_.size() > count)
        parts_.pop_back();
    return S_OK;
}

/// Of a fixed disk, its size; of a dynamic one, where the last of its header, its table and its blocks ends.
/// 0 where the records do not tell.
HRESULT PartFiles::EndOfContents(const VhdFooter& own, uint64_t& end)
{
    end = 0;
    if (own.diskType == VhdFooter::kFixed) {
        end = own.currentSize;
        return S_OK;
    }
    VhdDynamicHeader header{};
    if (own.diskType != VhdFooter::kDynamic || !FitsWithin(own.dataOffset, sizeof header, Size()))
        return S_OK;
    // A header that lies in the files but cannot be read is a failure, as is a table that cannot.
    RETURN_IF_FAILED(ReadAt(own.dataOffset, MutableBytesOf(header)));
    const uint64_t blockSize = header.blockSize;
    const uint64_t bitmapSize =
        RoundUp(DivideRoundingUp(blockSize / kDiskSectorSize, CHAR_BIT), kDiskSectorSize);
    const uint64_t tableOffset = header.tableOffset;
    if (blockSize == 0 || tableOffset > Size())
        return S_OK;
    // Only the entries that the files hold: one beyond them cannot be the image's.
    const uint64_t entries =
        std::min<uint64_t>(header.maxTableEntries, (Size() - tableOffset) / sizeof(Be32));
    end = std::max(own.dataOffset + sizeof header, tableOffset + entries * sizeof(Be32));
    std::vector<Be32> piece;
    for (uint64_t first = 0; first < entries; first += piece.size()) {
        piece.resize(std::min<uint64_t>(entries - first, kCopiedPiece / sizeof(Be32)));
        RETURN_IF_FAILED(ReadAt(tableOffset + first * sizeof(Be32), MutableBytesOf(piece)));
        for (const uint32_t entry : piece)
            if (entry != kNotAllocated)
                end = std::max(end, uint64_t{entry} * kDiskSectorSize + bitmapSize + blockSize);
    }
    return S_OK;
}

String PartFiles::PartName(size_t number) const
{
    const std::string extension = (number < 10 ? ".v0" : ".v") + std::to_string(number);
    return NPlatform::ReplaceExtension(parts_.front().Path(), NPlatform::FromUtf8(extension));
}

HRESULT PartFiles::ReopenReadOnly()
{
    for (ImageFile& part : parts_)
        RETURN_IF_FAILED(part.ReopenReadOnly());
    return S_OK;
}

uint64_t PartFiles::Size() const
{
    uint64_t size = 0;
    for (const ImageFile& part : parts_)
        size += part.Size();
    return size;
}

uint64_t PartFiles::FileSystemBlockFrom(uint64_t offset) const
{
    if (parts_.empty())
        return offset;
    const uint64_t lastStart = Size() - parts_.back().Size();
    if (offset < lastStart)
        return offset;
    return lastStart + RoundUp(offset - lastStart, parts_.back().FileSystemBlock());
}

/// Calls `serve(part, offset in the part, piece of the buffer)`. The last part gets all beyond the end.
template <class Byte, class Serve>
HRESULT PartFiles::ForEachPart(uint64_t offset, std::span<Byte> buffer, Serve&& serve)
{
    for (ImageFile& part : std::span(parts_).first(parts_.size() - 1)) {
        if (offset < part.Size()) {
            const size_t size = std::min<uint64_t>(buffer.size(), part.Size() - offset);
            RETURN_IF_FAILED(serve(part, offset, buffer.first(size)));
            buffer = buffer.subspan(size);
        }
        offset -= std::min(offset, part.Size());
    }
    return serve(parts_.back(), offset, buffer);
}

HRESULT PartFiles::VhdReadAt(uint64_t offset, MutableByteView buffer)
{
    return ForEachPart(offset, buffer, [](ImageFile& part, uint64_t at, MutableByteView piece) {
        return part.ReadAt(at, piece);
    });
}

HRESULT PartFiles::VhdWriteAt(uint64_t offset, ByteView data)
{
    return ForEachPart(offset, data, [this](ImageFile& part, uint64_t at, ByteView piece) {
        const HRESULT status = part.WriteAt(at, piece);
        return status == kDiskFull && &part == &parts_.back() ? VhdStartNewPart(at, piece) : status;
    });
}

HRESULT PartFiles::GrowLastPart(uint64_t offset, ByteView data)
{
    const uint64_t lastStart = Size() - parts_.back().Size();
    return offset >= lastStart ? parts_.back().WriteAt(offset - lastStart, data) : E_INVALIDARG;
}

HRESULT PartFiles::ShortenLastPart(uint64_t size)
{
    const uint64_t lastStart = Size() - parts_.back().Size();
    return size >= lastStart ? parts_.back().SetSize(size - lastStart) : E_INVALIDARG;
}

HRESULT PartFiles::VhdCheckFreeSpace(uint64_t bytes) const
{
    uint64_t free = 0;
    RETURN_IF_FAILED(NPlatform::GetFreeSpace(NPlatform::FolderOf(parts_.front().Path()), free));
    return free > blockSize_ + bytes ? S_OK : kDiskFull;
}

/// Completes a write that the last part refused; `offset` counts from the start of that part.
HRESULT PartFiles::VhdStartNewPart(uint64_t offset, ByteView data)
{
    const uint64_t oldSize = parts_.back().Size();
    const uint64_t end = offset + data.size();
    RETURN_IF_FAILED(VhdCheckFreeSpace(std::max(end, oldSize) - oldSize));
    // Nothing can be cut off a part that has not reached the first cut: the file is as long as it may be.
    if (end < kCutUnit)
        return kDiskFull;
    const uint64_t cut = RoundDown(end, kCutUnit) - kDiskSectorSize;
    RETURN_IF_FAILED(VhdCheckFreeSpace(std::max(end, oldSize) - std::min(cut, oldSize)));

    const size_t number = parts_.size();
    if (number > kLastPartNumber || !mayBeSplit_)
        return kDiskFull;
    // A stray file that the gap in the numbers has hidden so far would become part of the image.
    if (number < kLastPartNumber && NPlatform::PathExists(NPlatform::FindCompanion(PartName(number + 1))))
        return StatusOf(SystemError::FileExists);

    parts_.reserve(number + 1);
    if (std::exchange(leftOver_, false))
        RETURN_IF_FAILED(NPlatform::RemoveFile(PartName(number)));
    ImageFile next(io_);
    RETURN_IF_FAILED(next.Create(PartName(number)));
    const size_t below = cut - std::min(offset, cut);
    const HRESULT status =
        Guarded([&] { return CutLastPart(cut, next, offset + below, data.subspan(below)); });
    if (Failed(status)) {
        std::ignore = NPlatform::RemoveFile(next.Path()); // It holds nothing that the image needs.
        return status;
    }
    parts_.push_back(std::move(next));
    return parts_[number - 1].WriteAt(offset, data.first(below));
}

/// Until the last step, the old part keeps all its bytes at their offsets and the new one only lengthens the
/// image. So the image is sound wherever this stops.
HRESULT PartFiles::CutLastPart(uint64_t cut, ImageFile& next, uint64_t offset, ByteView data)
{
    RETURN_IF_FAILED(CopyTail(parts_.back(), cut, next));
    RETURN_IF_FAILED(next.WriteAt(offset - cut, data));
    return parts_.back().SetSize(cut);
}

} // namespace NVHD
