#include "cdimage/open_image.h"

#include "cdimage/formats/nrg.h"
#include "cdimage/formats/signature.h"
#include "cdimage/network_image.h"
#include "cdimage/sector_layout.h"
#include "net/url.h"

namespace NISO {
namespace {

HRESULT OpenLocalImage(Disc& disc, StringView path, IUnknown*)
{
    RETURN_IF_FAILED(SniffImageMagic(path, disc.imageType));
    RETURN_IF_FAILED(OpenFileSource(path, disc.source));
    if (disc.imageType == CdImageType::Nrg) {
        RETURN_IF_FAILED(ParseNrgFooter(disc));
        return disc.audioDisc ? S_OK : VerifyVolumeSignature(disc);
    }
    disc.imageSize = disc.source->Size();
    return DetectSectorFormat(disc);
}

} // namespace

HRESULT OpenCdImage(Disc& disc, StringView path, IUnknown* callback)
{
    return IsSourceUrl(path) ? OpenNetworkImage(disc, path) : OpenLocalImage(disc, path, callback);
}

} // namespace NISO
