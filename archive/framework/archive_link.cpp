#include "archive/framework/archive_link.h"

#include "archive/framework/conversion.h"
#include "archive/framework/tail_stream.h"
#include "frame/stream_io.h"
#include "platform/path.h"

namespace NFramework {
namespace {

/// More than any real file has; an image may name itself as its own content.
constexpr size_t kLongestChain = 8;

/// The bits of `kpidErrorFlags`.
enum ErrorFlags : uint32_t {
    kIsNotAnArchive = 1 << 0,
    kHeadersError = 1 << 1,
    kEncryptedHeadersError = 1 << 2,
    kUnexpectedEnd = 1 << 5,
    kUnsupportedFeature = 1 << 8,
};

/// What the library found wrong with an archive that it opened, or tried to.
HRESULT DamageOf(const CArc& arc, const OpenCallback& callback)
{
    const uint32_t flags = arc.ArchiveProperty(kpidErrorFlags).UInt32().value_or(0);
    if (flags & kIsNotAnArchive)
        return S_OK;
    const bool hasErrorText = !arc.ArchiveProperty(kpidError).Text().value_or(u"").empty();
    if (callback.WasVolumeMissing() && (hasErrorText || (flags & kUnexpectedEnd)))
        return StatusOf(SystemError::FileNotFound);
    if (flags & kEncryptedHeadersError)
        return ERR_ITEM_PASSWORD;
    if (flags & kUnexpectedEnd)
        return StatusOf(SystemError::EndOfFile);
    if (flags & kHeadersError)
        return ERR_DVMODULE_OPEN_FAILD;
    // What follows such a part is not listed, so the archive is not whole.
    return flags & kUnsupportedFeature ? StatusOf(SystemError::NotSupported) : S_OK;
}

/// "x.gz" holds "x", "x.tgz" holds "x.tar", and "x" holds "x~".
String DefaultItemName(const ArchiveFormat& format, StringView fileName)
{
    const ArchiveFormat::Extension* known = format.FindExtension(fileName);
    const String stem = NPlatform::ReplaceExtension(fileName, u"");
    if (stem.empty() || stem == fileName)
        return String(fileName) + u'~';
    return known ? stem + known->added : stem;
}

/// The item that stands for the whole archive, if there is one that can be read at any offset.
ComPtr<IInStream> OpenMainSubfile(const CArc& arc, String& name)
{
    const auto index = arc.ArchiveProperty(kpidMainSubfile).UInt32();
    const auto items = TryQuery<NSevenZip::IInArchiveGetStream>(arc.archive.Get());
    ComPtr<ISequentialInStream> stream;
    if (!index || *index >= arc.itemCount || !items || Failed(items->GetStream(*index, stream.Put())))
        return {};
    name = NPlatform::FileName(arc.ItemProperty(*index, kpidPath).Text().value_or(arc.defaultName));
    return TryQuery<IInStream>(stream.Get());
}

/// As tar and the file system read it: "./a" and "a//b/" are "a" and "a/b".
String TidyLinkPath(const CArc& arc, uint32_t index, PROPID id)
{
    String path(arc.ItemProperty(index, id).Text().value_or(u""));
    std::ranges::replace(path, u'\\', u'/');
    String tidy;
    for (const auto part : std::views::split(path, u'/')) {
        const StringView name(part.begin(), part.end());
        if (name.empty() || name == u".")
            continue;
        if (!tidy.empty())
            tidy += u'/';
        tidy += name;
    }
    return tidy;
}

/// Most archives have no hard links, and the paths of their items are then never asked for. A link may name
/// another link, which stands for the file that it names.
void FindHardLinkOriginals(CArc& arc)
{
    const auto isBareLink = [&](uint32_t index) {
        return arc.ItemProperty(index, kpidSize).Number().value_or(0) == 0 &&
               !arc.ItemProperty(index, kpidHardLink).Text().value_or(u"").empty();
    };
    const auto indices = std::views::iota(0u, arc.itemCount);
    if (std::ranges::none_of(indices, isBareLink))
        return;
    std::unordered_map<String, uint32_t> files;
    for (const uint32_t index : indices) {
        if (isBareLink(index)) {
            if (const auto original = files.find(TidyLinkPath(arc, index, kpidHardLink));
                original != files.end()) {
                arc.hardLinkOriginals.emplace(index, original->second);
                files.insert_or_assign(TidyLinkPath(arc, index, kpidPath), original->second);
            } else {
                arc.orphanHardLinks.insert(index);
            }
        } else if (!arc.ItemProperty(index, kpidIsDir).Bool().value_or(false)) {
            files.insert_or_assign(TidyLinkPath(arc, index, kpidPath), index);
        }
    }
}

} // namespace

HRESULT CArc::GetItemProperty(uint32_t index, PROPID id, PropVariant& value) const
{
    if (index >= itemCount)
        return E_INVALIDARG;
    NSevenZip::PropVariant own;
    RETURN_IF_FAILED(archive->GetProperty(index, id, own.Put()));
    value = FromLibraryValue(own, id);
    // A link to a folder is no folder: it comes out as a file that holds its target, as other links do.
    if ((id == kpidIsDir && value.Bool().value_or(false)) ||
        (id == kpidAttrib && value.UInt32().value_or(0) & FILE_ATTRIBUTE_DIRECTORY)) {
        if (!ItemProperty(index, kpidSymLink).Text().value_or(u"").empty()) {
            if (id == kpidIsDir)
                value = PropVariant(false);
            else
                value.ulVal &= ~FILE_ATTRIBUTE_DIRECTORY;
        }
    }
    return S_OK;
}

HRESULT CArc::GetArchiveProperty(PROPID id, PropVariant& value) const
{
    NSevenZip::PropVariant own;
    RETURN_IF_FAILED(archive->GetArchiveProperty(id, own.Put()));
    value = FromLibraryValue(own, id);
    return S_OK;
}

PropVariant CArc::ItemProperty(uint32_t index, PROPID id) const
{
    PropVariant value;
    return Succeeded(GetItemProperty(index, id, value)) ? std::move(value) : PropVariant();
}

PropVariant CArc::ArchiveProperty(PROPID id) const
{
    PropVariant value;
    return Succeeded(GetArchiveProperty(id, value)) ? std::move(value) : PropVariant();
}

HRESULT CArchiveLink::Open(IInStream& stream, StringView fileName, OpenCallback& callback,
                           uint64_t archiveStart)
{
    Close();
    RETURN_IF_FAILED(codecs_.LoadStatus());
    const HRESULT status = Guarded([&] { return OpenChain(stream, fileName, callback, archiveStart); });
    hasVolumes_ = callback.HasFurtherVolumes();
    if (Failed(status))
        Close();
    return status;
}

HRESULT CArchiveLink::OpenAs(uint32_t formatIndex, uint64_t start, IInStream& stream, StringView fileName,
                             OpenCallback& callback)
{
    Close();
    uint64_t size = 0;
    RETURN_IF_FAILED(GetStreamSize(stream, size));
    HRESULT damage = S_OK;
    const HRESULT status = OpenCandidate({formatIndex, start}, size, stream, fileName, callback, damage);
    if (!Last())
        return status;
    if (Failed(damage)) {
        Close();
        return damage;
    }
    hasVolumes_ = callback.HasFurtherVolumes();
    return status;
}

std::optional<uint32_t> CArchiveLink::DiskCount() const
{
    if (arcs_.size() != 1 || !hasVolumes_ || arcs_[0].tailOffset != 0 ||
        !arcs_[0].ArchiveProperty(kpidIsVolume).Bool().value_or(false))
        return std::nullopt;
    // The file that was opened is the last disk.
    const auto last = arcs_[0].ArchiveProperty(kpidVolumeIndex).UInt32();
    return last ? std::optional(*last + 1) : std::nullopt;
}

void CArchiveLink::Close()
{
    // Each reads from the one before it. Nothing was written, so a failure loses nothing.
    for (; !arcs_.empty(); arcs_.pop_back())
        std::ignore = arcs_.back().archive->Close();
    hasVolumes_ = false;
}

HRESULT CArchiveLink::OpenChain(IInStream& stream, StringView fileName, OpenCallback& callback,
                                uint64_t archiveStart)
{
    RETURN_IF_FAILED(OpenAnyFormat(stream, fileName, callback, archiveStart));
    while (arcs_.size() < kLongestChain) {
        String name;
        const ComPtr<IInStream> subfile = OpenMainSubfile(arcs_.back(), name);
        if (!subfile)
            break;
        if (const auto naming = TryQuery<NSevenZip::IArchiveOpenSetSubArchiveName>(&callback))
            RETURN_IF_FAILED(naming->SetSubArchiveName(ToLibraryText(name).c_str()));
        const HRESULT status = OpenAnyFormat(*subfile, name, callback, 0);
        if (status == S_FALSE)
            break;
        RETURN_IF_FAILED(status);
    }
    return S_OK;
}

HRESULT CArchiveLink::OpenAnyFormat(IInStream& stream, StringView fileName, OpenCallback& callback,
                                    uint64_t archiveStart)
{
    std::vector<Candidate> atStart;
    RETURN_IF_FAILED(FindCandidates(codecs_, stream, fileName, atStart));
    // The library opens a program too, as its sections, but the archive that it carries comes first.
    const auto programs = std::ranges::stable_partition(atStart, [&](const Candidate& candidate) {
        return !(codecs_.Formats()[candidate.formatIndex].flags & ArchiveFormat::kIsProgram);
    });
    const HRESULT status = OpenFirstOf({atStart.begin(), programs.begin()}, stream, fileName, callback);
    if (status != S_FALSE)
        return status;

    std::vector<Candidate> others;
    // Volumes that join up to a plain file give that file, not an archive that lies somewhere in it.
    if (arcs_.empty() || !programs.empty())
        RETURN_IF_FAILED(FindCandidatesBehindStub(codecs_, stream, fileName, archiveStart, others));
    others.insert(others.end(), programs.begin(), programs.end());
    return OpenFirstOf(others, stream, fileName, callback);
}

HRESULT CArchiveLink::OpenFirstOf(std::span<const Candidate> candidates, IInStream& stream,
                                  StringView fileName, OpenCallback& callback)
{
    HRESULT outcome = S_FALSE;
    for (const Candidate& candidate : candidates) {
        HRESULT damage = S_OK;
        const size_t depth = arcs_.size();
        const HRESULT status = OpenCandidate(candidate, 0, stream, fileName, callback, damage);
        if (arcs_.size() > depth) {
            // A program may well hold the few bytes that make up an empty archive.
            if (candidate.offset == 0 || arcs_.back().itemCount != 0)
                return S_OK;
            arcs_.pop_back();
        }
        if (status < 0)
            return status;
        // Headers that were decrypted with the wrong key look like no archive at all.
        if (callback.WasPasswordAsked())
            return ERR_ITEM_PASSWORD;
        if (Failed(damage) && candidate.offset != 0)
            return damage;
        if (Failed(damage) && candidate.hasSignature && outcome == S_FALSE)
            outcome = damage;
    }
    return outcome;
}

/// Adds the archive to the chain if it opens. `damage` tells why it is not sound, whether it opens or not.
HRESULT CArchiveLink::OpenCandidate(const Candidate& candidate, uint64_t maxStartOffset, IInStream& stream,
                                    StringView fileName, OpenCallback& callback, HRESULT& damage)
{
    CArc arc{.formatIndex = candidate.formatIndex, .format = &codecs_.Formats()[candidate.formatIndex]};
    RETURN_IF_FAILED(codecs_.CreateArchive(candidate.formatIndex, arc.archive));
    ComPtr<IInStream> input(&stream);
    if (!(arc.format->flags & ArchiveFormat::kTakesGlobalOffset) && candidate.offset != 0) {
        arc.prefixSource = input;
        input = MakeObject<CTailInStream>(input, candidate.offset);
        arc.tailOffset = candidate.offset;
    }
    RETURN_IF_FAILED(SeekTo(*input, candidate.offset - arc.tailOffset));

    const HRESULT status = arc.archive->Open(input.Get(), &maxStartOffset, &callback);
    const bool opened = status == S_OK || status == NSevenZip::kQpaCommentInvalid;
    if (opened || status == S_FALSE)
        damage = DamageOf(arc, callback);
    if (!opened)
        return status;
    RETURN_IF_FAILED(arc.archive->GetNumberOfItems(&arc.itemCount));
    arc.damage = Last() && Failed(Last()->damage) ? Last()->damage : damage;
    if (arc.itemCount == 0)
        RETURN_IF_FAILED(arc.damage);
    arc.defaultName = DefaultItemName(*arc.format, fileName);
    FindHardLinkOriginals(arc);
    arcs_.push_back(std::move(arc));
    return status;
}

} // namespace NFramework
