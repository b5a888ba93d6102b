// The engine through its public interfaces. A helper that returns no status throws when a step fails.
#pragma once

#include "support/checks.h"
#include "support/data.h"
#include "support/fake_hosts.h"

namespace NTest {

ComPtr<NDVModule::IFormatFactory> Factory();

template <class Face, class Object>
ComPtr<Face> As(const ComPtr<Object>& object)
{
    ComPtr<Face> face;
    Must(Query(object.Get(), face));
    return face;
}

/// The empty path makes a RAM disk; a URL is a path too.
HRESULT TryMount(const Path& path, const ComPtr<MountHost>& host = MakeObject<MountHost>(),
                 ComPtr<IUnknown>* out = nullptr);

template <class Face>
ComPtr<Face> Mount(const Path& path, const ComPtr<MountHost>& host = MakeObject<MountHost>())
{
    ComPtr<IUnknown> mounted;
    Must(TryMount(path, host, &mounted));
    return As<Face>(mounted);
}

ComPtr<MountHost> WritingHost();

HRESULT TryBrowse(const Path& path, std::optional<String> password = {},
                  ComPtr<NDVModule::IDVArchiveBase>* out = nullptr);
ComPtr<NDVModule::IDVArchiveBase> Browse(const Path& path, std::optional<String> password = {});

/// Creates a "7z", "zip", "qpa", "ISO" or "DVT" file.
HRESULT TryCreate(const WCHAR* type, const ComPtr<UpdateHost>& host);

uint64_t VolumeSize(const ComPtr<NDVModule::IDVModuleDiskImage>& disk);
Bytes ReadVolume(const ComPtr<NDVModule::IDVModuleDiskImage>& disk, uint64_t offset, size_t size);
Bytes ReadVolume(const ComPtr<NDVModule::IDVModuleDiskImage>& disk);
HRESULT WriteVolume(const ComPtr<NDVModule::IDVModuleDiskImage>& disk, uint64_t offset, ByteView data);

PropVariant PropertyOf(const ComPtr<NDVModule::IDVArchiveBase>& archive, uint32_t index, PROPID id);
/// In the order of the items, written as the names of a `Tree`.
std::vector<std::string> ItemNames(const ComPtr<NDVModule::IDVArchiveBase>& archive);
uint32_t IndexOf(const ComPtr<NDVModule::IDVArchiveBase>& archive, const std::string& name);
/// With its terminator; empty when there is none.
String CommentOf(const ComPtr<NDVModule::IDVArchiveBase>& archive);

/// The reader of an item of a mounted archive or folder.
ComPtr<NDVModule::IFileCacheBase> ReaderOf(const ComPtr<NDVModule::IDVArchiveBase>& mounted,
                                           const std::string& name);
/// The bytes that the read reports.
Bytes ReadItem(const ComPtr<NDVModule::IFileCacheBase>& reader, uint64_t offset, size_t size);
/// Every item of a mounted archive or folder, through its readers.
Tree ReadMountedTree(const ComPtr<NDVModule::IDVArchiveBase>& mounted);
/// Every item of an archive, through `Extract`.
Tree ExtractTree(const ComPtr<NDVModule::IDVArchiveBase>& archive, std::optional<String> password = {});

} // namespace NTest
