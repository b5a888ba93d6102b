#include "archivelib/additions.h"

namespace NArchiveLib {

std::vector<OwnFormat> OwnFormats()
{
    return {};
}

std::vector<OwnDecoder> OwnDecoders()
{
    return {};
}

} // namespace NArchiveLib
