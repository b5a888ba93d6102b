// A plug-in that takes its behaviour from the name of its file, so that copies of it can play every role.
//
// "null", "failing": gives no descriptor, or fails while giving one. Any other name is a working plug-in,
// which answers a path "name=N" with the status N (hexadecimal), or with the capabilities N, and declines all
// else.

#include "tarvolo/tarvolo.h"

#include <filesystem>

#include <dlfcn.h>

using namespace NDVModule;

namespace {

std::string OwnName()
{
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&OwnName), &info);
    return std::filesystem::path(info.dli_fname).stem();
}

std::optional<uint32_t> NumberFor(const WCHAR* path)
{
    const std::string text = std::filesystem::path(ViewOf(path));
    const size_t at = text.find(OwnName() + "=");
    if (at == std::string::npos)
        return std::nullopt;
    return std::stoul(text.substr(text.find('=', at) + 1), nullptr, 16);
}

HRESULT StatusFor(const WCHAR* path)
{
    return HRESULT{StatusBits(NumberFor(path).value_or(ERR_NOT_THIS_FORMAT))};
}

struct Format final : FormatDescriptor {
    HRESULT GetCaps(const WCHAR* path, uint32_t, uint32_t* caps) noexcept override
    {
        // What a descriptor leaves behind with a failure must not count.
        *caps = NumberFor(path).value_or(0x8000);
        return NumberFor(path) ? S_OK : S_FALSE;
    }

    HRESULT GetPluginInfo(PluginFormatInfo* record) noexcept override
    {
        record->bytes.back() = static_cast<uint8_t>(OwnName().front());
        return S_OK;
    }

    HRESULT CreateArchive(const WCHAR* type, IDVArchiveCompressFile**) noexcept override
    {
        return StatusFor(type);
    }
    HRESULT OpenForMount(const WCHAR* path, IUnknown**, IUnknown*) noexcept override
    {
        return StatusFor(path);
    }
    HRESULT OpenArchive(const WCHAR* path, IDVArchiveBase**, IUnknown*) noexcept override
    {
        return StatusFor(path);
    }
};

} // namespace

HRESULT GetPluginFormat(uint32_t version, IOneFormat** out) noexcept
{
    if (version == 1 && OwnName() != "null")
        RETURN_IF_FAILED(CreateDescriptor<Format>(out));
    return OwnName() == "failing" ? E_FAIL : S_OK;
}
