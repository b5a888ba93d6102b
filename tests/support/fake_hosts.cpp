/*
 * Plays the caller's side of the engine's callbacks: the hosts answer from preset fields and
 * record what they are told, for a test to look at afterwards. Extraction fills buffers in memory
 * through `AppendingStream`, while creation takes its items from `UpdateHost::items` and writes
 * its output to disk through `FileOutStream`. Some answers depend on earlier calls, as with the
 * results of extraction and the paths of parents.
 */
#include "support/fake_hosts.h"

#include "platform/file.h"
#include "platform/text.h"

using namespace NDVModule;

namespace NTest {
namespace {

// Adds each write to the end of a buffer that it does not own. `ExtractHost` passes one of its
// own, so the host must outlive the stream.
class AppendingStream final : public ComObject<IDVItemOutStream> {
public:
    explicit AppendingStream(Bytes& target) : target_(target) {}

    HRESULT Write(const void* data, uint32_t size, uint32_t* written) noexcept override
    {
        Append(target_, BytesAt(data, size));
        SetOptional(written, size);
        return S_OK;
    }

private:
    Bytes& target_;
};

struct FileOutStream final : LibraryObject<IOutStream> {
    NPlatform::File file;
    uint64_t position = 0;

    HRESULT Write(const void* data, uint32_t size, uint32_t* done) noexcept override
    {
        // A failed write returns before the position moves, so a repeated one goes to the same
        // place.
        RETURN_IF_FAILED(file.WriteAt(position, BytesAt(data, size)));
        position += size;
        SetOptional(done, size);
        return S_OK;
    }

    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* reported) noexcept override
    {
        uint64_t size = 0;
        RETURN_IF_FAILED(file.GetSize(size));
        return ApplySeek(position, size, offset, origin, reported);
    }

    HRESULT SetSize(uint64_t size) noexcept override { return file.SetSize(size); }
};

} // namespace

HRESULT PasswordAnswer::Give(BSTR* password)
{
    // Refusals count as well: without a text the answer is E_ABORT.
    ++timesAsked;
    if (!text)
        return E_ABORT;
    *password = SysAllocString(*text);
    return S_OK;
}

HRESULT ProgressLog::SetTotal(uint64_t bytes)
{
    total = bytes;
    return S_OK;
}

HRESULT ProgressLog::SetCompleted(const uint64_t* bytes)
{
    if (!bytes)
        return S_OK;
    // Logged before the limit is tested, so the report that cancels is kept too. With `cancelAt`
    // at 100, reports of 60 and 100 are both recorded, and the second returns E_ABORT.
    completed.push_back(*bytes);
    return cancelAt && *bytes >= *cancelAt ? E_ABORT : S_OK;
}

HRESULT MountHost::SelectPartition(const PartitionChoice* records, uint32_t bytes,
                                   uint32_t* chosenIndex) noexcept
{
    // `bytes` is the size of the whole array and not a count. There must be at least one record,
    // since the first one's index is read as the default even when `partition` is set.
    offered.assign(records, records + bytes / sizeof(PartitionChoice));
    *chosenIndex = partition.value_or(records->index);
    return S_OK;
}

HRESULT MountHost::QueryReadOnly(uint32_t* readOnly) noexcept
{
    *readOnly = !writable;
    return S_OK;
}

HRESULT MountHost::NotifyWritable(uint32_t imageKind) noexcept
{
    writableNotices.push_back(imageKind);
    return S_OK;
}

HRESULT MountHost::GetParentPath(WCHAR* buffer, uint32_t characters) noexcept
{
    if (parents.empty())
        return E_ABORT;
    const String path = parents.front().u16string();
    // Each call uses up one path, so a chain of images gets its parents in the order listed, and
    // E_ABORT once none is left.
    parents.erase(parents.begin());
    return FillPathBuffer(path, buffer, characters);
}

HRESULT MountHost::GetRamDiskParams(uint64_t* sizeBytes, uint32_t* fsType, uint64_t* memoryBudget) noexcept
{
    *sizeBytes = ramDiskSize;
    *fsType = ramDiskFileSystem;
    *memoryBudget = ramDiskMemory;
    return S_OK;
}

HRESULT ExtractHost::SetOperationResult(HRESULT result) noexcept
{
    // Files the result under the item of the latest `GetStream`, so that call has to come first
    // for each item.
    results[current_] = result;
    return S_OK;
}

// A second request for the same item starts again with an empty buffer.
HRESULT ExtractHost::GetStream(uint32_t index, int32_t, IDVItemOutStream** out) noexcept
{
    current_ = index;
    *out = MakeObject<AppendingStream>(data[index] = {}).Detach();
    return S_OK;
}

std::vector<NewItem> ItemsOf(const Tree& tree)
{
    std::vector<NewItem> items;
    for (const auto& [name, data] : tree) {
        NewItem& item = items.emplace_back(NewItem{NPlatform::FromUtf8(name), data});
        // The name `a/b/` becomes the path `a\b` with the directory attribute, which takes over
        // the meaning of the dropped slash.
        if (name.ends_with('/')) {
            item.path.pop_back();
            item.attributes = FILE_ATTRIBUTE_DIRECTORY;
        }
        std::ranges::replace(item.path, u'/', u'\\');
    }
    return items;
}

UpdateHost::UpdateHost(Path outputPath, std::vector<NewItem> newItems)
    : output(std::move(outputPath)), items(std::move(newItems))
{
}

HRESULT UpdateHost::GetPasswordInfo(int32_t* defined, int32_t* headers, BSTR* text) noexcept
{
    *defined = password.has_value();
    SetOptional(headers, encryptHeaders);
    // Without a password `text` is left untouched, and `defined` is what tells the engine so.
    if (password)
        *text = SysAllocString(*password);
    return S_OK;
}

HRESULT UpdateHost::GetUpdateItemInfo(uint32_t index, int32_t* newData, int32_t* newProperties,
                                      uint32_t* indexInArchive) noexcept
{
    // An item that refers to one in an existing archive reports neither new data nor new
    // properties; one marked `kNotInArchive` reports both.
    const uint32_t old = items.at(index).indexInArchive;
    SetOptional(newData, old == kNotInArchive);
    SetOptional(newProperties, old == kNotInArchive);
    return Store(indexInArchive, old);
}

HRESULT UpdateHost::GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) noexcept
{
    const NewItem& item = items.at(index);
    switch (id) {
    case kpidPath: return Answer(value, StringView(item.path));
    case kpidIsDir: return Answer(value, (item.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    case kpidSize: return Answer(value, item.data.size());
    case kpidAttrib: return Answer(value, item.attributes);
    case kpidCTime:
    case kpidATime:
    case kpidMTime: return Answer(value, item.time);
    // A property that is not listed gets an empty value and not an error.
    default: return Answer(value, PropVariant());
    }
}

HRESULT UpdateHost::SetOperationResult(HRESULT result) noexcept
{
    results.push_back(result);
    return S_OK;
}

HRESULT UpdateHost::GetStream(uint32_t index, uint32_t* attributes, ISequentialInStream** stream) noexcept
{
    const NewItem& item = items.at(index);
    // A folder has no data: `stream` stays as the caller set it, and only the attributes are
    // reported.
    if (!(item.attributes & FILE_ATTRIBUTE_DIRECTORY))
        *stream = MakeObject<MemoryInStream>(item.data).Detach();
    return Store(attributes, item.attributes);
}

HRESULT UpdateHost::GetOutStream(uint32_t index, IOutStream** stream) noexcept
{
    Path path = output;
    // Index 0 is the output file itself. Later ones get a suffix of three digits: 1 makes 1001,
    // which without its first digit is `001`, and 12 makes `012`.
    if (index != 0)
        path += "." + std::to_string(1000 + index).substr(1);
    auto out = MakeObject<FileOutStream>();
    // A file left at this path by an earlier run is replaced.
    RETURN_IF_FAILED(out->file.Open(path.u16string(), NPlatform::OpenMode::CreateAlways));
    *stream = out.Detach();
    return S_OK;
}

HRESULT UpdateHost::GetOutputPath(WCHAR* buffer, uint32_t characters) noexcept
{
    return FillPathBuffer(output.u16string(), buffer, characters);
}

HRESULT UpdateHost::GetVolumeLabel(WCHAR* buffer, uint32_t characters) noexcept
{
    label.copy(buffer, characters);
    return S_OK;
}

HRESULT UpdateHost::GetNewDiskParams(uint64_t* sizeBytes, uint32_t* fsType) noexcept
{
    *sizeBytes = diskSize;
    return Store(fsType, diskFileSystem);
}

} // namespace NTest
