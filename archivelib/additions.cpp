#include "archivelib/additions.h"

#include "archivelib/qpa/handler.h"
#include "archivelib/rar/decoder.h"

namespace NArchiveLib {

std::vector<OwnFormat> OwnFormats()
{
    return {NQpa::Format()};
}

std::vector<OwnDecoder> OwnDecoders()
{
    return {{L"Rar3", NRar::kMethodId29,
             []() -> ComPtr<ICompressCoder> { return MakeObject<NRar::CDecoder>(); }}};
}

} // namespace NArchiveLib
