#include "archivelib/additions.h"

#include "archivelib/index/index_formats.h"
#include "archivelib/qpa/handler.h"
#include "archivelib/rar/decoder.h"
#include "archivelib/rar/rar5_decoder.h"
#include "archivelib/rar/rar5_format.h"

namespace NArchiveLib {

std::vector<OwnFormat> OwnFormats()
{
    return {
        NQpa::Format(),
        {L"IndexRar", MakeGuid("6F0B7C52-93A4-4E1D-8B37-D25C41E9A701"), CreateIndexRar},
        // Like the stock ZIP handler that it wraps, it finds the archive behind a stub by itself.
        {.name = L"IndexZip",
         .classId = MakeGuid("6F0B7C52-93A4-4E1D-8B37-D25C41E9A702"),
         .create = CreateIndexZip,
         .flags = kFormatTakesGlobalOffset},
        {L"IndexWim", MakeGuid("6F0B7C52-93A4-4E1D-8B37-D25C41E9A703"), CreateIndexWim},
    };
}

std::vector<OwnDecoder> OwnDecoders()
{
    return {
        {L"Rar3", NRar::kMethodId29, []() -> ComPtr<ICompressCoder> { return MakeObject<NRar::CDecoder>(); }},
        {L"Rar5", NRar5::kMethodId,
         []() -> ComPtr<ICompressCoder> { return MakeObject<NRar::V5::CDecoder>(); }}};
}

} // namespace NArchiveLib
