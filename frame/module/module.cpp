// The library's entry: its one export, and the list of the built-in formats.

#include "archive/descriptor.h"
#include "archive/folder/folder.h"
#include "cdimage/cd_image.h"
#include "diskimage/dvt/dvt_image.h"
#include "diskimage/ramdisk/ram_disk.h"
#include "diskimage/vdi/vdi_image.h"
#include "diskimage/vhd/vhd_image.h"
#include "diskimage/vmdk/vmdk_image.h"
#include "frame/factory.h"

#include <mutex>

namespace {

using NDVModule::CreateDescriptor;

/// The search order. A format that claims by content comes before one that might mistake its files.
constexpr DescriptorCreator kBuiltInFormats[] = {
    CreateDescriptor<NRAM::COneFormat>,    CreateDescriptor<NISO::COneFormat>,
    CreateDescriptor<NVHD::COneFormat>,    CreateDescriptor<NVDI::COneFormat>,
    CreateDescriptor<NVMDK::COneFormat>,   CreateDescriptor<NDVT::COneFormat>,
    CreateDescriptor<NFOLDER::COneFormat>, CreateDescriptor<NDV7Z::COneFormat>,
};

std::mutex g_factoryLock;
/// Holds a reference of its own, so that the factory lasts until the library is unloaded.
ComPtr<CFormatFactory> g_factory;

enum class LoadEvent { ProcessDetach, ProcessAttach };

void DllMain(LoadEvent event)
{
    // The library may have been named by a relative path, and the host may change its current folder.
    if (event == LoadEvent::ProcessAttach)
        NPlatform::ModuleFolder();
    else
        g_factory.Reset();
}

const struct LibraryLifetime {
    LibraryLifetime() { DllMain(LoadEvent::ProcessAttach); }
    ~LibraryLifetime() { DllMain(LoadEvent::ProcessDetach); }
} g_lifetime;

} // namespace

HRESULT GetFactory(NDVModule::IFormatFactory** out) noexcept
{
    if (!out)
        return E_INVALIDARG;
    return Guarded([&] {
        const std::scoped_lock lock(g_factoryLock);
        if (!g_factory)
            g_factory = MakeObject<CFormatFactory>(NPlatform::ModuleFolder(), kBuiltInFormats);
        *out = ComPtr(g_factory).Detach();
        return S_OK;
    });
}
