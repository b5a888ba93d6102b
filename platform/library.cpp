/*
 * Loads shared libraries through `dlopen` and finds the folders of this module and of the program.
 * The deleter of the handle calls `dlclose`, so a library stays open until its owner goes or loads
 * another. Both folder searches end in `FolderOfNative`, and a failed one gives an empty text
 * instead of throwing.
 */
#include "platform/library.h"

#include "platform/path.h"

#include <filesystem>

#include <dlfcn.h>
#include <link.h>

namespace NPlatform {
namespace {

String FolderOfNative(const std::filesystem::path& file)
{
    return String(FolderOf(FromNativePath(file.native())));
}

// The function's own address serves as the probe: the loader answers with the module that contains
// it.
String FindModuleFolder()
{
    Dl_info info{};
    link_map* module = nullptr;
    if (!dladdr1(reinterpret_cast<void*>(&FindModuleFolder), &info, reinterpret_cast<void**>(&module),
                 RTLD_DL_LINKMAP))
        return {};
    // The loader keeps no name for the program itself.
    if (*module->l_name == 0)
        return ExecutableFolder();
    std::error_code ignored;
    return FolderOfNative(std::filesystem::absolute(module->l_name, ignored));
}

} // namespace

HRESULT Library::Load(StringView path)
{
    // To the loader, the empty name means the program.
    const std::string native = ToNativePath(path);
    // With `RTLD_NOW`, a library with unresolved functions fails here and not at a later call.
    handle_.reset(native.empty() ? nullptr : dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL));
    return handle_ ? S_OK : StatusOf(SystemError::ModuleNotFound);
}

void* Library::FindSymbol(const char* name) const
{
    return handle_ ? dlsym(handle_.get(), name) : nullptr;
}

void Library::Unload::operator()(void* handle) const
{
    dlclose(handle);
}

const String& ModuleFolder()
{
    static const String folder = FindModuleFolder();
    return folder;
}

String ExecutableFolder()
{
    std::error_code ignored;
    return FolderOfNative(std::filesystem::read_symlink("/proc/self/exe", ignored));
}

} // namespace NPlatform
