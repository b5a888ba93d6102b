/*
 * Settles a disc's type and its data files from one path. The signature decides first; only a type
 * without a branch of its own goes on to the extension and the files beside it. The path itself is
 * the data file until a sheet, a descriptor or a sibling image replaces it.
 */
#include "cdimage/formats/image_type.h"

#include "cdimage/formats/ape_tag.h"
#include "cdimage/formats/companion.h"
#include "cdimage/formats/cue.h"
#include "cdimage/formats/mds.h"
#include "cdimage/formats/signature.h"

namespace NISO {
namespace {

using NPlatform::HasExtension;
using enum CdImageType;

struct BlindWritePair {
    StringView table;
    StringView image;
};

constexpr std::array<BlindWritePair, 3> kBlindWriteExtensions{
    {{u".bwt", u".bwi"}, {u".b5t", u".b5i"}, {u".b6t", u".b6i"}}};

HRESULT FindAudioSheet(Disc& disc, StringView path)
{
    // For APE and WavPack, a sheet in the tag wins over a .cue file beside the sound, and having
    // neither is an error.
    if (disc.imageType != Flac && ReadApeTagCuesheet(path, disc.toc))
        return S_OK;
    const auto sheet = FindSibling(path, u".cue");
    const HRESULT status = sheet ? ReadCueTracks(*sheet, disc.toc) : ERR_IMAGE_CUE_NOT_FOUND;
    // A FLAC file may yet turn out to carry a sheet among its comments.
    return disc.imageType == Flac ? S_OK : status;
}

HRESULT ResolveCueSheet(Disc& disc, StringView path, std::vector<String>& dataFiles)
{
    CueParseContext sheet;
    RETURN_IF_FAILED(ReadCueFile(sheet, path));
    disc.imageType = sheet.imageType;
    disc.multiFile = sheet.IsMultiFile();
    disc.toc = sheet.toc;
    // The sheet's own path gives way to the files that it names.
    dataFiles = std::move(sheet.cueFileNames);
    return S_OK;
}

HRESULT ResolveByExtension(Disc& disc, StringView path, String& dataPath)
{
    if (HasExtension(path, {u".mdf"})) {
        // Without a descriptor the type stays as the signature left it and the .mdf is still the
        // data file.
        if (const auto descriptor = FindSibling(path, u".mds")) {
            disc.imageType = Mds;
            return ParseMdsDescriptor(disc, *descriptor, nullptr);
        }
    } else if (HasExtension(path, {u".ccd"})) {
        disc.imageType = Ccd;
        // The sibling need not exist, so a missing image is not reported here.
        dataPath = SiblingPath(path, u".img");
    }
    for (const auto& [table, image] : kBlindWriteExtensions) {
        if (HasExtension(path, {table}))
            dataPath = SiblingPath(path, image);
        // Either file of a pair may be given. "x.bwt" has its data path turned to "x.bwi", "x.bwi"
        // keeps its own, and both get the type and the start past the pregap.
        if (HasExtension(path, {table, image})) {
            disc.imageType = BlindWrite;
            disc.dataStart = kPregapFrames * kRawSectorSize;
        }
    }
    return S_OK;
}

} // namespace

HRESULT ResolveImageType(Disc& disc, StringView path, std::vector<String>& dataFiles)
{
    RETURN_IF_FAILED(SniffImageMagic(path, disc.imageType));
    // Has to come before the switch, as the branches below are handed this first element to
    // overwrite.
    dataFiles = {String(path)};
    switch (disc.imageType) {
    case Nrg:
    case Isz: return S_OK;
    case Mds: return ParseMdsDescriptor(disc, path, &dataFiles.front());
    case Ape:
    case Flac:
    case WavPack: return FindAudioSheet(disc, path);
    default:
        return HasExtension(path, {u".cue"}) ? ResolveCueSheet(disc, path, dataFiles)
                                             : ResolveByExtension(disc, path, dataFiles.front());
    }
}

} // namespace NISO
