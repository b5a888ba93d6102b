#include "cdimage/isowriter/session.h"

#include "cdimage/isowriter/layout.h"

namespace NISO {
namespace {

HRESULT LayoutAndWriteIso(IsoBuilder& builder, StringView path, NDVModule::IDVUpdateCallback& callback)
{
    builder.tree.PrepareIsoNamesAndDates();
    IsoLayoutContext layout(builder.tree, builder.descriptors);
    RETURN_IF_FAILED(layout.CountSectors());

    NPlatform::File file;
    if (Failed(file.Open(path, NPlatform::OpenMode::CreateAlways)))
        return E_FAIL;
    IsoOutputWriter writer(std::move(file), callback);
    const HRESULT written = layout.Write(writer);
    const HRESULT finished = writer.Finish();
    return Failed(written) ? written : finished;
}

} // namespace

IsoTreeEntry* CSession::Add(IsoTreeEntry* parent, const IsoItemInfo& info)
{
    return &builder_.tree.InsertIsoNode(parent ? *parent : builder_.tree.Root(), info);
}

HRESULT CSession::WriteImage(StringView path, NDVModule::IDVUpdateCallback& callback)
{
    return Guarded([&] { return LayoutAndWriteIso(builder_, path, callback); });
}

} // namespace NISO
