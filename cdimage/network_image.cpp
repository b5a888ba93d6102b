#include "cdimage/network_image.h"

#include "cdimage/formats/nrg.h"
#include "cdimage/sector_layout.h"
#include "net/net_file.h"
#include "platform/path.h"

namespace NISO {
namespace {

class NetworkSource final : public ByteSource {
public:
    HRESULT Open(StringView url) { return netFile_.NetFileOpen(url); }

    uint64_t Size() const override { return netFile_.Size(); }
    HRESULT ReadAt(uint64_t offset, MutableByteView buffer, size_t& done) override
    {
        return netFile_.NetFileReadAt(offset, buffer, done);
    }

private:
    CNetFile netFile_;
};

} // namespace

HRESULT OpenNetworkImage(Disc& disc, StringView url)
{
    auto source = std::make_unique<NetworkSource>();
    RETURN_IF_FAILED(source->Open(url));
    disc.imageSize = source->Size();
    disc.source = std::move(source);

    if (NPlatform::HasExtension(url, {u".nrg"})) {
        if (const HRESULT status = ParseNrgFooter(disc); status != ERR_IMAGE_NRG_NOT_SUPPORT)
            return status;
    }
    return DetectSectorFormat(disc);
}

} // namespace NISO
