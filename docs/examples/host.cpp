// Prints the first sector of a disk image's volume: host LIBDVMODULE IMAGE
#include <tarvolo/tarvolo.h>

#include <dlfcn.h>
#include <filesystem>
#include <iostream>

using namespace NDVModule;

// The presets mount read-only.
struct Callback : ComObject<IDVImageOpenCallback> {
    HRESULT SelectPartition(const PartitionChoice* offered, uint32_t, uint32_t* chosen) noexcept override
    {
        *chosen = offered[0].index;
        return S_OK;
    }
    HRESULT QueryReadOnly(uint32_t*) noexcept override { return S_OK; }
    HRESULT NotifyWritable(uint32_t) noexcept override { return S_OK; }
    HRESULT GetParentPath(WCHAR*, uint32_t) noexcept override { return E_ABORT; }
    HRESULT GetPassword(BSTR*) noexcept override { return E_ABORT; }
    HRESULT GetRamDiskParams(uint64_t*, uint32_t*, uint64_t*) noexcept override { return S_OK; }
};

HRESULT PrintFirstSector(void* engine, const std::filesystem::path& image)
{
    ComPtr<IFormatFactory> factory;
    RETURN_IF_FAILED(reinterpret_cast<decltype(&GetFactory)>(dlsym(engine, "GetFactory"))(factory.Put()));

    ComPtr<IUnknown> mounted;
    const auto callback = MakeObject<Callback>();
    RETURN_IF_FAILED(factory->OpenForMount(image.u16string().c_str(), mounted.Put(), callback.Get()));

    ComPtr<IDVModuleDiskImage> disk;
    RETURN_IF_FAILED(Query(mounted.Get(), disk));
    std::string sector(512, 0);
    RETURN_IF_FAILED(disk->ReadSectors(0, 512, sector.data(), nullptr));
    std::cout << sector;
    return S_OK;
}

int main(int argc, char** argv)
{
    void* engine = argc == 3 ? dlopen(argv[1], RTLD_NOW) : nullptr;
    return engine && Succeeded(PrintFirstSector(engine, argv[2])) ? 0 : 1;
}
