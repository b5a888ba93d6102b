// The factory: an ordered list of format descriptors, which it asks in turn.
#pragma once

#include "platform/library.h"
#include "tarvolo/factory.h"
#include "tarvolo/object.h"

#include <list>

using DescriptorCreator = HRESULT (*)(NDVModule::IOneFormat** out) noexcept;

/// Its operations may run on several threads, except `EnumPluginFormats`, which may add to the list.
class CFormatFactory final : public ComObject<NDVModule::IFormatFactory> {
public:
    /// The plug-ins in `moduleFolder` go in front of the built-in formats.
    CFormatFactory(StringView moduleFolder, std::span<const DescriptorCreator> builtIns);

    HRESULT GetCaps(const WCHAR* path, uint32_t deep, uint32_t* caps) noexcept override;
    HRESULT EnumPluginFormats(void* buffer, uint32_t* size) noexcept override;
    HRESULT CreateErrorLookup(NDVModule::IDVModuleErrorLookup** out) noexcept override;
    HRESULT CreateArchive(const WCHAR* typeName, void** out) noexcept override;
    HRESULT OpenForMount(const WCHAR* path, IUnknown** out, IUnknown* hostCallback) noexcept override;
    HRESULT OpenArchive(const WCHAR* path, NDVModule::IDVArchiveBase** out,
                        IUnknown* callback) noexcept override;

private:
    /// Only the plug-ins of the plug-in folder are enumerated to the host.
    enum class EntryKind { BuiltInOrSibling, FolderPlugin };

    struct FormatEntry {
        EntryKind kind;
        NPlatform::Library module; ///< Declared first, so that it is unloaded after its descriptor has gone.
        ComPtr<NDVModule::IOneFormat> descriptor;
    };

    void LoadPluginFolder();
    void LoadPlugin(StringView path, EntryKind kind);
    HRESULT CopyPluginInfos(void* buffer, uint32_t& size) const;

    const String moduleFolder_;
    std::list<FormatEntry> entries_;
};
