// Which formats a file may have, by its first bytes and its name, and where the archive would begin.
#pragma once

#include "archive/framework/codecs.h"

namespace NFramework {

struct Candidate {
    uint32_t formatIndex;
    uint64_t offset = 0;
    /// The file starts with the format's signature, so a failure to open it means damage.
    bool hasSignature = false;
};

/// The candidates in the order in which to try them.
HRESULT FindCandidates(const CCodecs& codecs, IInStream& stream, StringView fileName,
                       std::vector<Candidate>& candidates);

/// Those behind a stub, the nearest first: the formats that may follow one, wherever their signature stands,
/// and any format whose signature stands at `archiveStart`, unless that is 0. With a name that tells the
/// format, only a program may hold another.
HRESULT FindCandidatesBehindStub(const CCodecs& codecs, IInStream& stream, StringView fileName,
                                 uint64_t archiveStart, std::vector<Candidate>& candidates);

} // namespace NFramework
