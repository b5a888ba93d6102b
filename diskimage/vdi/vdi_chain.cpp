/*
 * Opens a VDI and then its parents one by one, until an image names no parent. Each file's header
 * is checked against the identity that its child recorded, and the entry joins the end of the
 * chain. A failure ends the walk, with the file that was tried left in `parentAtFault` if it was a
 * parent's.
 */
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
    // The entry is built in place because its map is constructed from its own file member; a deque
    // leaves earlier entries where they are as it grows.
    const VdiChainEntry& added = chain.emplace_back(std::move(file), header);
    return added.file.HoldsWholeSectors() && added.map.FitsInFile() ? S_OK : ERR_VDI_FILE_DAMAGED;
}

/// `opened` names the file that was tried, where there was one.
HRESULT OpenParent(StringView folder, const GUID& uuid, NDVModule::IDVImageOpenCallback& callback,
                   ImageFile& file, String& opened)
{
    const String name = NPlatform::FromUtf8("{" + GuidText(uuid) + "}.vdi");
    opened = NPlatform::FindCompanion(NPlatform::JoinPath(folder, name));
    const HRESULT status = file.Open(opened);
    // Only a missing file leads to the host. Any other failure is reported for the file found
    // here.
    if (status != StatusOf(SystemError::FileNotFound))
        return status;

    // If the host gives no path, there is no file to blame.
    opened.clear();
    std::array<WCHAR, MAX_PATH> path{};
    RETURN_IF_FAILED(callback.GetParentPath(path.data(), MAX_PATH));
    opened = FieldText(path);
    return file.Open(opened);
}

bool Holds(const VdiChain& chain, const GUID& uuid)
{
    return std::ranges::any_of(
        chain, [&](const VdiChainEntry& entry) { return entry.header.identity.uuid == uuid; });
}

} // namespace

HRESULT VdiOpenChain(CDiskImageIOBase& io, const String& path, NDVModule::IDVImageOpenCallback& callback,
                     VdiChain& chain, String& parentAtFault)
{
    ImageFile top(io);
    RETURN_IF_FAILED(top.Open(path));
    RETURN_IF_FAILED(AddImage(std::move(top), {}, chain));

    while (chain.back().header.parent.uuid != kNoUuid) {
        const VdiIdentity expected = chain.back().header.parent;
        // Without this, an image A whose parent B names A again would be followed in circles. The
        // length limit bounds the recursion of reads, which go one level deeper per parent.
        if (Holds(chain, expected.uuid) || chain.size() == kMaxChainLength)
            return ERR_VDI_FILE_DAMAGED;
        ImageFile parent(io);
        HRESULT status =
            OpenParent(NPlatform::FolderOf(path), expected.uuid, callback, parent, parentAtFault);
        if (Succeeded(status))
            status = AddImage(std::move(parent), expected, chain);
        // A file that is no VDI is not the parent either; the child is no other format for it.
        if (Failed(status))
            return status == ERR_NOT_THIS_FORMAT ? ERR_VDI_FILE_NOT_MATCH : status;
        // This parent is good, so a fault found later in the loop must not be put on it.
        parentAtFault.clear();
    }
    return S_OK;
}

} // namespace NVDI
