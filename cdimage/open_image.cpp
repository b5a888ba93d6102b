#include "cdimage/open_image.h"

#include "cdimage/audio/audio_disc.h"
#include "cdimage/formats/image_type.h"
#include "cdimage/formats/isz.h"
#include "cdimage/formats/nrg.h"
#include "cdimage/network_image.h"
#include "cdimage/sector_layout.h"
#include "net/url.h"

namespace NISO {
namespace {

/// An image whose container says nothing of its sectors.
HRESULT OpenBareSectors(Disc& disc)
{
    disc.imageSize = disc.source->Size();
    disc.SetLeadOutAtEnd();
    RETURN_IF_FAILED(disc.toc.CheckTrackStarts());
    return DetectSectorFormat(disc);
}

HRESULT OpenLocalImage(Disc& disc, StringView path, IUnknown* callback)
{
    std::vector<String> dataFiles;
    RETURN_IF_FAILED(ResolveImageType(disc, path, dataFiles));
    if (IsAudioFile(disc.imageType))
        return disc.multiFile ? OpenAudioTracks(disc, dataFiles) : OpenAudioImage(disc, dataFiles.front());
    if (disc.multiFile)
        return ERR_IMAGE_CUE_NOT_SUPPORT_MUTLI_FILE_TYPE;
    if (disc.imageType == CdImageType::Isz)
        return OpenIszImage(disc, dataFiles.front(), callback);

    RETURN_IF_FAILED(OpenFileSource(dataFiles.front(), disc.source));
    if (disc.imageType == CdImageType::Nrg)
        RETURN_IF_FAILED(ParseNrgFooter(disc));
    else if (disc.imageType != CdImageType::Mds)
        return OpenBareSectors(disc);
    return disc.audioDisc ? S_OK : VerifyVolumeSignature(disc);
}

} // namespace

HRESULT OpenCdImage(Disc& disc, StringView path, IUnknown* callback)
{
    if (IsSecureUrl(path))
        return ERR_NET_SECURE_URL_NOT_SUPPORT;
    return IsSourceUrl(path) ? OpenNetworkImage(disc, path) : OpenLocalImage(disc, path, callback);
}

} // namespace NISO
