#include "cdimage/formats/signature.h"

#include "cdimage/formats/nrg.h"

namespace NISO {
namespace {

using enum CdImageType;

CdImageType TypeOfHead(std::string_view head)
{
    constexpr std::pair<std::string_view, CdImageType> kSignatures[] = {
        {"MAC ", Ape}, {"fLaC", Flac}, {"wvpk", WavPack}, {kIszSignature, Isz}, {kMdsSignature, Mds}};

    for (const auto& [signature, type] : kSignatures) {
        if (head.starts_with(signature))
            return type;
    }
    // Chunks such as "bext" or "JUNK" may come before "fmt ".
    return head.starts_with("RIFF") && head.substr(8, 4) == "WAVE" ? Wav : Plain;
}

} // namespace

HRESULT SniffImageMagic(StringView path, CdImageType& type)
{
    SourcePtr file;
    RETURN_IF_FAILED(OpenFileSource(path, file));
    std::array<uint8_t, 16> bytes{};
    RETURN_IF_FAILED(file->ReadPaddedAt(0, bytes));
    type = TypeOfHead(TextOf(bytes));
    if (type != Plain || file->Size() < bytes.size())
        return S_OK;

    RETURN_IF_FAILED(file->ReadPaddedAt(file->Size() - bytes.size(), bytes));
    if (FindNrgChunks(bytes))
        type = Nrg;
    return S_OK;
}

} // namespace NISO
