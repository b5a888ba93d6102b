// A plug-in that mounts the path "hello:" as an archive of one item. Put it into lib/PlugFormat/, and then:
//
//     tarvolo read hello: --item hello.txt
#include <tarvolo/tarvolo.h>

#include <algorithm>

using namespace NDVModule;

namespace {

constexpr StringView kPath = u"hello:";
constexpr StringView kItemName = u"hello.txt";
constexpr std::string_view kContents = "Hello from a plug-in.\n";

struct Reader final : ComObject<IFileCacheBase> {
    HRESULT Read(uint64_t offset, uint32_t size, void* buffer, uint32_t* read) noexcept override
    {
        SetOptional(read,
                    kContents.copy(static_cast<char*>(buffer), size, std::min(offset, kContents.size())));
        return S_OK;
    }
};

struct Archive final : ComObject<IDVArchiveBase, IDVModuleDynamicExtract> {
    HRESULT GetNumberOfItems(uint32_t* count) noexcept override
    {
        *count = 1;
        return S_OK;
    }

    HRESULT GetProperty(uint32_t, PROPID id, PROPVARIANT* value) noexcept override
    {
        switch (id) {
        case kpidPath: return Answer(value, kItemName);
        case kpidSize: return Answer(value, kContents.size());
        default: return Answer(value, PropVariant());
        }
    }

    HRESULT CreateFileCache(uint32_t, IFileCacheBase** out) noexcept override
    {
        return HandOutNew<Reader>(out, [](Reader&) { return S_OK; });
    }

    HRESULT GetArchiveInfo(ArchiveInfo*) noexcept override { return E_NOTIMPL; }
    HRESULT GetNumberOfProperties(uint32_t*) noexcept override { return E_NOTIMPL; }
    HRESULT GetPropertyInfo(uint32_t, PROPID*) noexcept override { return E_NOTIMPL; }
    HRESULT GetComment(void*, uint32_t*) noexcept override { return E_NOTIMPL; }
    HRESULT SetCallback(IUnknown*) noexcept override { return S_OK; }
};

/// What it does not override, it declines.
struct Format final : FormatDescriptor {
    HRESULT OpenForMount(const WCHAR* path, IUnknown** out, IUnknown*) noexcept override
    {
        return HandOutNew<Archive>(
            out, [&](Archive&) { return ViewOf(path) == kPath ? S_OK : ERR_NOT_THIS_FORMAT; });
    }
};

} // namespace

HRESULT GetPluginFormat(uint32_t version, IOneFormat** out) noexcept
{
    return version == kPluginVersion ? CreateDescriptor<Format>(out) : E_NOTIMPL;
}
