// An ISO 9660 image with a Joliet volume, under construction.
#pragma once

#include "cdimage/isowriter/node_tree.h"
#include "cdimage/isowriter/volume_descriptors.h"
#include "tarvolo/callbacks.h"

namespace NISO {

/// It shares nothing with another session, so each thread may build an image. It throws when memory runs out.
struct I_Image {
    virtual void SetVolumeLabel(StringView label) = 0;
    /// The parent is what an earlier `AddDirectory` gave, or null for the root.
    virtual IsoTreeEntry* AddDirectory(IsoTreeEntry* parent, const IsoItemInfo& info) = 0;
    virtual IsoTreeEntry* AddFile(IsoTreeEntry* parent, const IsoItemInfo& info) = 0;
    /// Comes once, and last. A tree too large for an image fails before the file is touched; after any other
    /// failure the file stays as far as it was written.
    virtual HRESULT WriteImage(StringView path, NDVModule::IDVUpdateCallback& callback) = 0;

protected:
    ~I_Image() = default;
};

struct IsoBuilder {
    VolumeDescriptorSet descriptors;
    IsoNodeTree tree;
};

class CSession final : public I_Image {
public:
    explicit CSession(FILETIME created) : builder_{VolumeDescriptorSet(created), IsoNodeTree(created)} {}

    void SetVolumeLabel(StringView label) override { builder_.descriptors.SetVolumeLabel(label); }
    IsoTreeEntry* AddDirectory(IsoTreeEntry* parent, const IsoItemInfo& info) override
    {
        return Add(parent, info);
    }
    IsoTreeEntry* AddFile(IsoTreeEntry* parent, const IsoItemInfo& info) override
    {
        return Add(parent, info);
    }
    HRESULT WriteImage(StringView path, NDVModule::IDVUpdateCallback& callback) override;

private:
    IsoTreeEntry* Add(IsoTreeEntry* parent, const IsoItemInfo& info);

    IsoBuilder builder_;
};

} // namespace NISO
