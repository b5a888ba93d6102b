#include "opening.h"

#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/text.h"

#include <algorithm>
#include <thread>

using namespace NDVModule;

namespace NHost {
namespace {

bool IsUrl(StringView source)
{
    return NPlatform::StartsWithNoCase(source, u"http://") || NPlatform::StartsWithNoCase(source, u"ftp://");
}

/// Hears which volume an archive lacks, or which file that an image names ended its open.
template <class... Faces>
class ArchiveCallback : public ComObject<Faces..., IDVArchiveVolumeCallback, IDVImageFileCallback> {
public:
    explicit ArchiveCallback(Context& context) : context_(context) {}

    HRESULT VolumeNotFound(const WCHAR* path) noexcept override
    {
        return Guarded([&] {
            context_.NoteFileAtFault(path, StatusOf(SystemError::FileNotFound));
            return S_OK;
        });
    }

    HRESULT FileRefused(const WCHAR* path, HRESULT status) noexcept override
    {
        return Guarded([&] {
            context_.NoteFileAtFault(path, status);
            return S_OK;
        });
    }

protected:
    Context& context_;
};

/// Answers the questions of images and archives that are being mounted.
class MountCallback final : public ArchiveCallback<IDVArchiveMountCallback, IDVImageOpenCallback> {
public:
    MountCallback(Context& context, Purpose purpose) : ArchiveCallback(context), purpose_(purpose) {}

    std::vector<PartitionChoice> offered;
    /// The archive format, which comes last, has asked for its callback and been refused.
    bool refusedArchive = false;

    /// Only a VDI snapshot asks, for each parent that is not beside its child: another image finds its
    /// parents by the names that it holds, or has none.
    void WarnOfUnusedParents() const
    {
        const size_t unused = context_.options.parents.size() - parentsGiven_;
        if (unused == 0)
            return;
        Tell(context_.options.subject,
             parentsGiven_ == 0
                 ? String(u"It asks for no parent image, so --parent is not used: only a VDI snapshot asks, "
                          u"for a parent that is not beside it.")
                 : u"It asks for fewer parent images than --parent names: the last " +
                       NPlatform::FromUtf8(std::to_string(unused)) + u" are not used.");
    }

    HRESULT SelectPartition(const PartitionChoice* records, uint32_t bytes,
                            uint32_t* chosenIndex) noexcept override
    {
        return context_.InCallback([&] {
            offered.assign(records, records + bytes / sizeof *records);
            const std::optional<uint32_t> wanted = context_.options.partition;
            const auto isWanted = [&](const PartitionChoice& choice) {
                return PartitionNumber(choice.index) == *wanted;
            };
            const auto chosen = wanted ? std::ranges::find_if(offered, isWanted) : offered.begin();
            if (chosen == offered.end())
                throw Failure{context_.options.subject, E_INVALIDARG,
                              u"There is no such partition; 'info' lists them."};
            *chosenIndex = chosen->index;
            return S_OK;
        });
    }

    HRESULT QueryReadOnly(uint32_t* readOnly) noexcept override
    {
        *readOnly = purpose_ != Purpose::Write;
        return S_OK;
    }

    HRESULT NotifyWritable(uint32_t) noexcept override { return S_OK; }

    HRESULT GetParentPath(WCHAR* buffer, uint32_t characters) noexcept override
    {
        return context_.InCallback([&] {
            if (parentsGiven_ == context_.options.parents.size()) {
                throw Failure{context_.options.subject, StatusOf(SystemError::FileNotFound),
                              u"Its parent image was not found; name it with --parent."};
            }
            return FillPathBuffer(context_.options.parents[parentsGiven_++], buffer, characters);
        });
    }

    HRESULT GetPassword(BSTR* password) noexcept override { return context_.GivePassword(password); }

    HRESULT GetRamDiskParams(uint64_t* sizeBytes, uint32_t* fsType, uint64_t* memoryBudget) noexcept override
    {
        *sizeBytes = context_.options.size.value_or(*sizeBytes);
        *fsType = context_.options.fileSystem;
        *memoryBudget = context_.options.memory.value_or(*memoryBudget);
        return S_OK;
    }

    HRESULT GetPassword(void*, BSTR* password) noexcept override { return context_.GivePassword(password); }
    HRESULT ReportOpenProgress(uint32_t) noexcept override { return Cancellation(); }
    HRESULT SetTotal(uint64_t bytes) noexcept override { return context_.progress.SetTotal(bytes); }
    HRESULT SetCompleted(const uint64_t* bytes) noexcept override
    {
        return context_.progress.SetCompleted(bytes);
    }

private:
    void* FindFace(const GUID& id) noexcept override
    {
        if (id != IDVArchiveMountCallback::iid || purpose_ == Purpose::Read ||
            IsUrl(context_.options.subject))
            return ArchiveCallback::FindFace(id);
        refusedArchive = true;
        return nullptr;
    }

private:
    const Purpose purpose_;
    size_t parentsGiven_ = 0;
};

class OpenCallback final : public ArchiveCallback<IDVArchiveOpenCallback> {
public:
    using ArchiveCallback::ArchiveCallback;

    HRESULT CryptoGetTextPassword(BSTR* password) noexcept override
    {
        return context_.GivePassword(password);
    }
    HRESULT ReportOpenProgress(uint32_t, const uint64_t*) noexcept override { return Cancellation(); }
};

/// Whoever opens a disk image has it alone until it has chosen to only read, and an update its archive until
/// it is replaced, so a conflict may soon be over.
template <class Open>
HRESULT RetryWhileInUse(Open&& open)
{
    constexpr auto kPause = std::chrono::milliseconds(20);
    constexpr int kMostPauses = 50;
    for (int pauses = 0;; ++pauses) {
        const HRESULT status = open();
        if (status != StatusOf(SystemError::SharingViolation) || pauses == kMostPauses)
            return status;
        std::this_thread::sleep_for(kPause);
    }
}

/// The engine reads at any offset, and would only say that access to a pipe or such is denied.
void RequireRandomAccess(const String& subject)
{
    NPlatform::FileInfo info;
    if (Succeeded(NPlatform::GetFileInfo(subject, info)) && info.kind == NPlatform::FileKind::Special &&
        !NPlatform::IsBlockDevice(info)) {
        throw Failure{
            subject, StatusOf(SystemError::NotSupported),
            u"It is " + String(NPlatform::SpecialKindOf(info)) +
                u", not a file that can be read at any offset: save what it gives to a file first."};
    }
}

// The factory has no status of its own for a file that every format has declined.
constexpr Hint kNotMountableHint{E_FAIL, u"It may be of no format that can be mounted."};
constexpr Hint kNoPartitionHint{
    ERR_DISK_NO_VALID_PART,
    u"Only FAT and NTFS partitions of an MBR, and simple volumes of a dynamic disk, are mounted."};
constexpr Hint kNoMountableArchiveHint{
    E_FAIL, u"It may be of no format that can be mounted, such as 7z: 'extract' takes out its items."};
constexpr Hint kNoArchiveHint{E_FAIL, u"It may be no archive."};
constexpr Hint kEmptyFileHint{E_FAIL, u"The file is empty, so it holds no image or archive."};

bool IsEmptyFile(const String& path)
{
    NPlatform::FileInfo info;
    return Succeeded(NPlatform::GetFileInfo(path, info)) && info.kind == NPlatform::FileKind::Regular &&
           info.size == 0;
}

} // namespace

Mounted Mount(Context& context, Purpose purpose)
{
    // While the engine waits for a server it calls no callback through which to cancel.
    if (IsUrl(context.options.subject))
        NPlatform::StopCatchingInterrupts();

    RequireRandomAccess(context.options.subject);
    const WCHAR* const source = context.options.subject.c_str();
    ComPtr<MountCallback> callback;
    ComPtr<IUnknown> object;
    const HRESULT status = RetryWhileInUse([&] {
        callback = MakeObject<MountCallback>(context, purpose);
        return context.Factory().OpenForMount(source, object.Put(), callback->AsUnknown());
    });
    if (Failed(status) && callback->refusedArchive) {
        callback->WarnOfUnusedParents();
        return {};
    }
    const bool itemWanted = purpose == Purpose::Read && !context.options.items.empty();
    context.Check(status, context.options.ramDisk                ? kVolumeSizeHint
                          : status == ERR_DISK_NO_VALID_PART     ? kNoPartitionHint
                          : IsEmptyFile(context.options.subject) ? kEmptyFileHint
                          : itemWanted                           ? kNoMountableArchiveHint
                                                                 : kNotMountableHint);
    callback->WarnOfUnusedParents();

    // An encrypted item asks for its password only when it is read.
    if (const auto archive = TryQuery<IDVModuleDynamicExtract>(object.Get()))
        context.Check(archive->SetCallback(static_cast<IDVArchiveMountCallback*>(callback.Get())));
    return {TryQuery<IDVModuleDiskImage>(object.Get()), callback->offered,
            TryQuery<IDVModuleCDImage>(object.Get()), TryQuery<IDVArchiveBase>(object.Get())};
}

ComPtr<IDVArchiveBase> Browse(Context& context)
{
    const String& path = context.options.subject;
    // The engine would only say that the name is not valid.
    if (IsUrl(path)) {
        throw Failure{
            path, StatusOf(SystemError::NotSupported),
            u"A URL opens only as a disc image, for 'info' and 'read': save the file first to list, "
            u"test or extract its items."};
    }
    RequireRandomAccess(path);
    const auto callback = MakeObject<OpenCallback>(context);
    IDVArchiveOpenCallback* const face = callback.Get();
    ComPtr<IDVArchiveBase> archive;
    // An update holds its archive until the new one has taken its place.
    const HRESULT status =
        RetryWhileInUse([&] { return context.Factory().OpenArchive(path.c_str(), archive.Put(), face); });
    if (status != WARNING_QPA_COMMENT_INVALID) {
        context.Check(status, IsEmptyFile(path) ? kEmptyFileHint : kNoArchiveHint);
        return archive;
    }

    // The factory hands out nothing with a warning, but the items are sound: a handler of our own stays open.
    Tell(path, context.TextOf(status));
    const auto handler = As<IDVFormatOpen>(context, CreatorOf(context, u"qpa"));
    const HRESULT again = handler->Open(path.c_str(), face);
    context.Check(again == status ? S_OK : again);
    return As<IDVArchiveBase>(context, handler);
}

ComPtr<IDVArchiveCompressFile> CreatorOf(Context& context, const String& typeName)
{
    ComPtr<IDVArchiveCompressFile> creator;
    context.Check(context.Factory().CreateArchive(typeName.c_str(), creator.PutVoid()));
    return creator;
}

} // namespace NHost
