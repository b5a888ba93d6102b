#include "archive/framework/format_search.h"

#include "frame/stream_io.h"

namespace NFramework {
namespace {

/// Reaches the farthest signature, which is a disc image's.
constexpr size_t kHeadSize = 64 * KiB;
constexpr size_t kLongestStub = 8 * MiB;
/// A file full of false signatures must not cost an open for each.
constexpr size_t kMostCandidatesPerSignature = 16;

/// Up to `limit` bytes from `offset` on.
HRESULT ReadSample(IInStream& stream, uint64_t offset, size_t limit, Bytes& sample)
{
    uint64_t size = 0;
    RETURN_IF_FAILED(GetStreamSize(stream, size));
    sample.clear();
    if (offset >= size)
        return S_OK;
    RETURN_IF_FAILED(SeekTo(stream, offset));
    sample.resize(std::min<uint64_t>(size - offset, limit));
    size_t done = 0;
    RETURN_IF_FAILED(ReadUpTo(stream, sample, done));
    sample.resize(done);
    return S_OK;
}

bool MayBegin(const ArchiveFormat& format, ByteView bytes)
{
    return !format.isArc || format.isArc(bytes.data(), bytes.size()) != NSevenZip::kIsArcNo;
}

bool HasSignature(const ArchiveFormat& format, ByteView head)
{
    const auto isThere = [&](const Bytes& signature) {
        const auto found = SliceAt(head, format.signatureOffset, signature.size());
        return found && std::ranges::equal(*found, signature);
    };
    return std::ranges::any_of(format.signatures, isThere) && MayBegin(format, head);
}

void AddEveryPlaceOf(ByteView signature, uint32_t formatIndex, const ArchiveFormat& format, ByteView head,
                     std::vector<Candidate>& candidates)
{
    const std::string_view text = TextOf(head);
    size_t place = format.signatureOffset;
    for (size_t added = 0; added < kMostCandidatesPerSignature;) {
        place = text.find(TextOf(signature), place + 1);
        if (place == text.npos)
            return;
        const size_t start = place - format.signatureOffset;
        if (MayBegin(format, head.subspan(start))) {
            candidates.push_back({formatIndex, start});
            ++added;
        }
    }
}

} // namespace

HRESULT FindCandidates(const CCodecs& codecs, IInStream& stream, StringView fileName,
                       std::vector<Candidate>& candidates)
{
    Bytes head;
    RETURN_IF_FAILED(ReadSample(stream, 0, kHeadSize, head));

    std::vector<Candidate> byBoth, bySignature, byName;
    // From the last format on: of two with one signature, the later is the richer (UDF over ISO 9660).
    for (auto index = static_cast<uint32_t>(codecs.Formats().size()); index-- > 0;) {
        const ArchiveFormat& format = codecs.Formats()[index];
        const bool named = format.FindExtension(fileName) != nullptr;
        const Candidate candidate{index, 0, HasSignature(format, head)};
        if (named && (candidate.hasSignature || format.signatures.empty()))
            byBoth.push_back(candidate);
        else if (candidate.hasSignature)
            bySignature.push_back(candidate);
        else if (named)
            byName.push_back(candidate);
    }
    candidates = std::move(byBoth);
    candidates.insert(candidates.end(), bySignature.begin(), bySignature.end());
    candidates.insert(candidates.end(), byName.begin(), byName.end());
    return S_OK;
}

HRESULT FindCandidatesBehindStub(const CCodecs& codecs, IInStream& stream, StringView fileName,
                                 uint64_t archiveStart, std::vector<Candidate>& candidates)
{
    Bytes head;
    RETURN_IF_FAILED(ReadSample(stream, 0, kLongestStub, head));
    // Where the caller has seen an archive begin, which may lie beyond the longest stub that is searched.
    Bytes atStart;
    if (archiveStart != 0)
        RETURN_IF_FAILED(ReadSample(stream, archiveStart, kHeadSize, atStart));

    // Else a tar file with a damaged first header would open as the ZIP file that happens to lie in it.
    const auto isNamed = [&](const ArchiveFormat& format) { return format.FindExtension(fileName); };
    const auto isProgram = [&](const ArchiveFormat& format) {
        return (format.flags & ArchiveFormat::kIsProgram) && (isNamed(format) || HasSignature(format, head));
    };
    const bool mayHoldAny =
        std::ranges::none_of(codecs.Formats(), isNamed) || std::ranges::any_of(codecs.Formats(), isProgram);

    candidates.clear();
    for (uint32_t index = 0; index < codecs.Formats().size(); ++index) {
        const ArchiveFormat& format = codecs.Formats()[index];
        if (!mayHoldAny && !isNamed(format))
            continue;
        const size_t before = candidates.size();
        if (format.flags & ArchiveFormat::kMayFollowStub) {
            for (const Bytes& signature : format.signatures)
                AddEveryPlaceOf(signature, index, format, head, candidates);
        }
        const auto added = std::span(candidates).subspan(before);
        const bool found = std::ranges::find(added, archiveStart, &Candidate::offset) != added.end();
        if (archiveStart != 0 && !found && HasSignature(format, atStart))
            candidates.push_back({index, archiveStart});
    }
    std::ranges::stable_sort(candidates, {}, &Candidate::offset);
    return S_OK;
}

} // namespace NFramework
