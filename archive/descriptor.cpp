/*
 * Tells what can be done with a path and prepares a new CDV7Z for each create or open. The
 * capabilities join two sources: the archive kind, found by signature or by extension, and a list
 * of extensions that allow browsing only. Making the handler and handing it out is left to shared
 * helpers, which get the preparing step as a lambda.
 */
#include "archive/descriptor.h"

#include "archive/handler.h"
#include "frame/file_format.h"
#include "platform/path.h"

using namespace NDVModule;
using NPlatform::HasExtension;

namespace NDV7Z {
namespace {

uint32_t CapsOf(ArchiveKind kind)
{
    using enum ArchiveKind;
    switch (kind) {
    case Zip:
    case Qpa: return kCapsBrowse | kCapsCreate | kCapsMount | kCapsIndexed;
    case Rar:
    case Wim: return kCapsBrowse | kCapsMount | kCapsIndexed;
    case SevenZip: return kCapsBrowse | kCapsCreate;
    case Nsis:
    case LaterRarVolume: return kCapsBrowse;
    case Unknown: break;
    }
    return 0;
}

ArchiveKind KindFromExtension(StringView path)
{
    using enum ArchiveKind;
    constexpr std::pair<StringView, ArchiveKind> kKinds[] = {
        {u".zip", Zip}, {u".qpa", Qpa}, {u".rar", Rar}, {u".wim", Wim}, {u".7z", SevenZip}};
    for (const auto& [extension, kind] : kKinds) {
        if (HasExtension(path, {extension}))
            return kind;
    }
    return Unknown;
}

/// Of the formats that can only be browsed.
uint32_t CapsFromExtension(StringView path)
{
    const bool known =
        HasExtension(path, {u".cab",   u".tar",  u".bz2", u".gz",   u".tgz", u".tpz", u".gzip",
                            u".bzip2", u".cpio", u".tbz", u".tbz2", u".jar", u".r00", u".arj",
                            u".lzh",   u".msi",  u".rpm", u".deb",  u".iso", u".z",   u".apk"});
    return known ? uint32_t{kCapsBrowse} : 0;
}

} // namespace

HRESULT COneFormat::GetCaps(const WCHAR* path, uint32_t deep, uint32_t* caps) noexcept
{
    if (!caps)
        return E_INVALIDARG;
    *caps = 0;
    return Guarded([&] {
        // Comes first, since a folder may well be called "a.zip".
        if (NPlatform::IsFolder(ViewOf(path)))
            return ERR_NOT_THIS_FORMAT;
        SniffResult sniffed;
        // With `deep` the extension no longer chooses the kind but can still add browsing. If the
        // kind stays Unknown, "a.zip" is refused while "a.iso" can be browsed. A failed sniff
        // returns with `*caps` still 0.
        if (deep)
            RETURN_IF_FAILED(SniffArchiveKind(ViewOf(path), /*deep=*/false, sniffed));
        *caps =
            CapsOf(deep ? sniffed.kind : KindFromExtension(ViewOf(path))) | CapsFromExtension(ViewOf(path));
        return *caps != 0 ? S_OK : ERR_NOT_THIS_FORMAT;
    });
}

HRESULT COneFormat::CreateArchive(const WCHAR* typeName, IDVArchiveCompressFile** out) noexcept
{
    return HandOutNew<CDV7Z>(out, [&](CDV7Z& handler) { return handler.ArchiveKindFromTypeName(typeName); });
}

HRESULT COneFormat::OpenForMount(const WCHAR* path, IUnknown** out, IUnknown* hostCallback) noexcept
{
    return HandOutOpenedFile<CDV7Z>(path, out,
                                    [&](CDV7Z& handler) { return handler.OpenForMount(path, hostCallback); });
}

HRESULT COneFormat::OpenArchive(const WCHAR* path, IDVArchiveBase** out, IUnknown* callback) noexcept
{
    // `callback` must be null or point to an IDVArchiveOpenCallback, as the cast makes no
    // interface query.
    return HandOutOpenedFile<CDV7Z>(path, out, [&](CDV7Z& handler) {
        return handler.Open(path, static_cast<IDVArchiveOpenCallback*>(callback));
    });
}

} // namespace NDV7Z
