#include "diskimage/vdi/vdi_chain.h"

#include "diskimage/hex_text.h"
#include "diskimage/partitioned_image.h"
#include "frame/bytes.h"
#include "platform/text.h"

namespace NVDI {
namespace {

HRESULT AddImage(ImageFile file, const VdiIdentity& expected, VdiChain& chain)
{
    VdiHeader header;
    RETURN_IF_FAILED(VdiReadHeader(file, expected, header));
    const VdiChainEntry& added = chain.emplace_back(std::move(file), header);
    return added.file.HoldsWholeSectors() && added.map.FitsInFile() ? S_OK : ERR_VDI_FILE_DAMAGED;
}

HRESULT OpenParent(StringView folder, const GUID& uuid, NDVModule::IDVImageOpenCallback& callback,
                   ImageFile& file)
{
    const String name = NPlatform::FromUtf8("{" + GuidText(uuid) + "}.vdi");
    const HRESULT status = file.Open(NPlatform::FindCompanion(NPlatform::JoinPath(folder, name)));
    if (status != StatusOf(SystemError::FileNotFound))
        return status;

    std::array<WCHAR, MAX_PATH> path{};
    RETURN_IF_FAILED(callback.GetParentPath(path.data(), MAX_PATH));
    return file.Open(FieldText(path));
}

bool Holds(const VdiChain& chain, const GUID& uuid)
{
    return std::ranges::any_of(
        chain, [&](const VdiChainEntry& entry) { return entry.header.identity.uuid == uuid; });
}

} // namespace

HRESULT VdiOpenChain(CDiskImageIOBase& io, const String& path, NDVModule::IDVImageOpenCallback& callback,
                     VdiChain& chain)
{
    ImageFile top(io);
    RETURN_IF_FAILED(top.Open(path));
    RETURN_IF_FAILED(AddImage(std::move(top), {}, chain));

    while (chain.back().header.parent.uuid != kNoUuid) {
        const VdiIdentity expected = chain.back().header.parent;
        if (Holds(chain, expected.uuid) || chain.size() == kMaxChainLength)
            return ERR_VDI_FILE_DAMAGED;
        ImageFile parent(io);
        RETURN_IF_FAILED(OpenParent(NPlatform::FolderOf(path), expected.uuid, callback, parent));
        RETURN_IF_FAILED(AddImage(std::move(parent), expected, chain));
    }
    return S_OK;
}

} // namespace NVDI
