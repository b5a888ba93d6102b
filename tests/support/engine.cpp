/*
 * Drives the engine's factory and COM interfaces, with fake hosts that supply passwords and take
 * in data. The `Try` functions hand back the status, while the other helpers pass it to `Must`.
 * Items are found by position: `ItemNames` lists one name for each item in order, and the lookup
 * and the tree readers count along that list. `ReadMountedTree` and `ExtractTree` reach the
 * contents by two separate routes but name them alike, so their results can be compared.
 */
#include "support/engine.h"

#include "platform/text.h"
#include "support/programs.h"

using namespace NDVModule;

namespace NTest {
namespace {

/// When the fuzzer collects its seeds, each file that a test opens becomes one.
void OfferAsSeed(const Path& path, const std::optional<String>& password)
{
    std::error_code ignored;
    // A URL, the empty path or a missing file is skipped: given an error code, the check returns
    // false instead of throwing. The program's outcome is not looked at, and `timeout` stops it
    // after five seconds.
    if (std::getenv("TARVOLO_SEEDS") && std::filesystem::is_regular_file(path, ignored))
        RunProgram({"timeout", "5", BuildFolder() / "tests/fuzz_seed", path,
                    NPlatform::ToUtf8(password.value_or(u""))});
}

ComPtr<IFileCacheBase> ReaderAt(const ComPtr<IDVArchiveBase>& mounted, uint32_t index)
{
    ComPtr<IFileCacheBase> reader;
    Must(As<IDVModuleDynamicExtract>(mounted)->CreateFileCache(index, reader.Put()));
    return reader;
}

} // namespace

ComPtr<IFormatFactory> Factory()
{
    ComPtr<IFormatFactory> factory;
    Must(GetFactory(factory.Put()));
    return factory;
}

HRESULT TryMount(const Path& path, const ComPtr<MountHost>& host, ComPtr<IUnknown>* out)
{
    OfferAsSeed(path, host->password.text);
    // Takes the mounted object when the caller wants only the status, and releases it on return.
    ComPtr<IUnknown> dropped;
    return Factory()->OpenForMount(path.u16string().c_str(), (out ? *out : dropped).Put(), host->AsUnknown());
}

ComPtr<MountHost> WritingHost()
{
    auto host = MakeObject<MountHost>();
    host->writable = true;
    return host;
}

HRESULT TryBrowse(const Path& path, std::optional<String> password, ComPtr<IDVArchiveBase>* out)
{
    // Has to come before the password is moved into the host.
    OfferAsSeed(path, password);
    const auto host = MakeObject<OpenHost>();
    host->password.text = std::move(password);
    ComPtr<IDVArchiveBase> dropped;
    return Factory()->OpenArchive(path.u16string().c_str(), (out ? *out : dropped).Put(), host.Get());
}

ComPtr<IDVArchiveBase> Browse(const Path& path, std::optional<String> password)
{
    ComPtr<IDVArchiveBase> archive;
    Must(TryBrowse(path, std::move(password), &archive));
    return archive;
}

HRESULT TryCreate(const WCHAR* type, const ComPtr<UpdateHost>& host)
{
    ComPtr<IDVArchiveCompressFile> creator;
    RETURN_IF_FAILED(Factory()->CreateArchive(type, creator.PutVoid()));
    return creator->Compress(host.Get());
}

uint64_t VolumeSize(const ComPtr<IDVModuleDiskImage>& disk)
{
    uint64_t size = 0;
    Must(disk->GetSize(&size, sizeof size));
    return size;
}

Bytes ReadVolume(const ComPtr<IDVModuleDiskImage>& disk, uint64_t offset, size_t size)
{
    // Not zeros, so that a part that the read leaves untouched shows.
    Bytes data(size, 0xCC);
    Must(disk->ReadSectors(offset, static_cast<uint32_t>(size), data.data(), nullptr));
    return data;
}

Bytes ReadVolume(const ComPtr<IDVModuleDiskImage>& disk)
{
    return ReadVolume(disk, 0, VolumeSize(disk));
}

HRESULT WriteVolume(const ComPtr<IDVModuleDiskImage>& disk, uint64_t offset, ByteView data)
{
    return disk->WriteSectors(offset, static_cast<uint32_t>(data.size()), data.data(), nullptr);
}

PropVariant PropertyOf(const ComPtr<IDVArchiveBase>& archive, uint32_t index, PROPID id)
{
    PropVariant value;
    Must(archive->GetProperty(index, id, value.Put()));
    return value;
}

std::vector<std::string> ItemNames(const ComPtr<IDVArchiveBase>& archive)
{
    uint32_t count = 0;
    Must(archive->GetNumberOfItems(&count));
    std::vector<std::string> names;
    for (uint32_t index = 0; index < count; ++index) {
        // An item without a path throws here. A folder stored as `a\b` comes out as `a/b/`, since
        // the trailing slash is what marks a folder in a `Tree`.
        String path(PropertyOf(archive, index, kpidPath).Text().value());
        std::ranges::replace(path, u'\\', u'/');
        if (PropertyOf(archive, index, kpidIsDir).Bool().value_or(false))
            path += u'/';
        names.push_back(NPlatform::ToFileSystemBytes(path));
    }
    return names;
}

uint32_t IndexOf(const ComPtr<IDVArchiveBase>& archive, const std::string& name)
{
    const std::vector<std::string> names = ItemNames(archive);
    // The position in the list is the item's index, as `ItemNames` skips none. Of equal names the
    // first is taken.
    const auto found = std::ranges::find(names, name);
    if (found == names.end())
        throw std::runtime_error("there is no item " + name);
    return static_cast<uint32_t>(found - names.begin());
}

String CommentOf(const ComPtr<IDVArchiveBase>& archive)
{
    uint32_t size = 0;
    // Without a buffer, only the size is asked for. It is in bytes: three characters and the
    // terminator give 8, hence a string of four. The filler shows any part that the second call
    // leaves unwritten.
    Must(archive->GetComment(nullptr, &size));
    String comment(size / sizeof(WCHAR), u'?');
    Must(archive->GetComment(comment.data(), &size));
    return comment;
}

ComPtr<IFileCacheBase> ReaderOf(const ComPtr<IDVArchiveBase>& mounted, const std::string& name)
{
    return ReaderAt(mounted, IndexOf(mounted, name));
}

Bytes ReadItem(const ComPtr<IFileCacheBase>& reader, uint64_t offset, size_t size)
{
    // The spare byte provides a valid pointer even for a read of zero bytes. The buffer is then
    // cut to the reported count, so a short read returns less than `size`.
    Bytes data(size + 1, 0xCC);
    uint32_t read = 0;
    Must(reader->Read(offset, static_cast<uint32_t>(size), data.data(), &read));
    data.resize(read);
    return data;
}

Tree ReadMountedTree(const ComPtr<IDVArchiveBase>& mounted)
{
    Tree tree;
    for (uint32_t index = 0; const std::string& name : ItemNames(mounted)) {
        // Makes an entry for folders too, whose data stays empty. Files of the same name share one
        // entry, and the last one's data remains.
        Bytes& data = tree[name];
        if (!name.ends_with('/'))
            data =
                ReadItem(ReaderAt(mounted, index), 0, PropertyOf(mounted, index, kpidSize).Number().value());
        ++index;
    }
    return tree;
}

Tree ExtractTree(const ComPtr<IDVArchiveBase>& archive, std::optional<String> password)
{
    const auto host = MakeObject<ExtractHost>();
    host->password.text = std::move(password);
    Must(As<IDVArchiveExtractToStream>(archive)->Extract(nullptr, kAllItems, host.Get()));
    // Items report their results to the host one by one, apart from the status of `Extract`. A
    // recorded failure throws here, before a tree is built.
    for (const auto& [index, result] : host->results)
        Must(result);
    Tree tree;
    for (uint32_t index = 0; const std::string& name : ItemNames(archive))
        tree[name] = std::move(host->data[index++]);
    return tree;
}

} // namespace NTest
