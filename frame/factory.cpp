#include "frame/factory.h"

#include "frame/error_lookup.h"
#include "platform/file_system.h"
#include "platform/path.h"

#include <algorithm>

using namespace NDVModule;

CFormatFactory::CFormatFactory(StringView moduleFolder, std::span<const DescriptorCreator> builtIns)
    : moduleFolder_(moduleFolder)
{
    LoadPluginFolder();
    LoadPlugin(NPlatform::JoinPath(moduleFolder_, u"TQFormat").append(NPlatform::kLibrarySuffix),
               EntryKind::BuiltInOrSibling);
    for (const DescriptorCreator create : builtIns) {
        ComPtr<IOneFormat> descriptor;
        if (Succeeded(create(descriptor.Put())) && descriptor)
            entries_.push_back({EntryKind::BuiltInOrSibling, {}, std::move(descriptor)});
    }
}

void CFormatFactory::LoadPluginFolder()
{
    const String folder = NPlatform::JoinPath(moduleFolder_, u"PlugFormat");
    std::vector<NPlatform::FolderEntry> files;
    if (Failed(NPlatform::ListFolder(folder, files)))
        return;
    // By name, so that the search order is the same on every file system.
    std::ranges::sort(files, {}, &NPlatform::FolderEntry::name);
    for (const NPlatform::FolderEntry& file : files) {
        if (NPlatform::HasExtension(file.name, {NPlatform::kLibrarySuffix}))
            LoadPlugin(NPlatform::JoinPath(folder, file.name), EntryKind::FolderPlugin);
    }
}

void CFormatFactory::LoadPlugin(StringView path, EntryKind kind)
{
    FormatEntry entry{kind, {}, {}};
    // Without a known folder the path is relative, and would load whatever lies in the current one.
    if (moduleFolder_.empty() || Failed(entry.module.Load(path)))
        return;
    const auto getFormat = entry.module.Find<decltype(GetPluginFormat)>("GetPluginFormat");
    if (getFormat && getFormat(kPluginVersion, entry.descriptor.Put()) == S_OK && entry.descriptor)
        entries_.push_front(std::move(entry));
}

HRESULT CFormatFactory::GetCaps(const WCHAR* path, uint32_t deep, uint32_t* caps) noexcept
{
    if (!caps)
        return E_INVALIDARG;
    *caps = 0;
    for (const FormatEntry& entry : entries_) {
        uint32_t own = 0;
        if (Succeeded(entry.descriptor->GetCaps(path, deep, &own)))
            *caps |= own;
    }
    return *caps != 0 ? S_OK : ERR_NOT_THIS_FORMAT;
}

HRESULT CFormatFactory::EnumPluginFormats(void* buffer, uint32_t* size) noexcept
{
    if (!size)
        return E_INVALIDARG;
    return Guarded([&] {
        if (std::ranges::count(entries_, EntryKind::FolderPlugin, &FormatEntry::kind) == 0)
            LoadPluginFolder();
        return CopyPluginInfos(buffer, *size);
    });
}

HRESULT CFormatFactory::CopyPluginInfos(void* buffer, uint32_t& size) const
{
    uint32_t used = 0;
    for (const FormatEntry& entry : entries_) {
        PluginFormatInfo info{};
        if (entry.kind != EntryKind::FolderPlugin || Failed(entry.descriptor->GetPluginInfo(&info)))
            continue;
        if (buffer) {
            if (used + sizeof info > size)
                return E_INVALIDARG;
            std::memcpy(static_cast<uint8_t*>(buffer) + used, &info, sizeof info);
        }
        used += sizeof info;
    }
    size = used;
    return S_OK;
}

HRESULT CFormatFactory::CreateErrorLookup(IDVModuleErrorLookup** out) noexcept
{
    if (!out)
        return E_INVALIDARG;
    const HRESULT status = Guarded([&] {
        *out = MakeObject<NERR::CErrorLookup>(NPlatform::ExecutableFolder()).Detach();
        return S_OK;
    });
    return Succeeded(status) ? S_OK : E_FAIL;
}

HRESULT CFormatFactory::CreateArchive(const WCHAR* typeName, void** out) noexcept
{
    if (ViewOf(typeName).empty() || !out)
        return E_INVALIDARG;
    for (const FormatEntry& entry : entries_) {
        if (entry.descriptor->CreateArchive(typeName, reinterpret_cast<IDVArchiveCompressFile**>(out)) ==
            S_OK)
            return S_OK;
    }
    return E_FAIL;
}

HRESULT CFormatFactory::OpenForMount(const WCHAR* path, IUnknown** out, IUnknown* hostCallback) noexcept
{
    if (!out)
        return E_INVALIDARG;
    for (const FormatEntry& entry : entries_) {
        const HRESULT status = entry.descriptor->OpenForMount(path, out, hostCallback);
        if (status != ERR_NOT_THIS_FORMAT && status != StatusOf(SystemError::InvalidName))
            return status;
    }
    return E_FAIL;
}

HRESULT CFormatFactory::OpenArchive(const WCHAR* path, IDVArchiveBase** out, IUnknown* callback) noexcept
{
    if (!out)
        return E_INVALIDARG;
    for (const FormatEntry& entry : entries_) {
        const HRESULT status = entry.descriptor->OpenArchive(path, out, callback);
        if (status != ERR_NOT_THIS_FORMAT)
            return status;
    }
    return E_FAIL;
}
