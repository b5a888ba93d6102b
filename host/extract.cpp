// The commands extract and test. Both give the engine a stream per item; `ExtractToFolder` would be shorter,
// but it has no way to ask for a password or to show progress.

#include "extract.h"

#include "commands.h"
#include "opening.h"
#include "pending_file.h"
#include "platform/file_system.h"
#include "platform/path.h"

#include <map>
#include <set>
#include <span>
#include <unordered_map>

using namespace NDVModule;

namespace NHost {
namespace {

/// A result of the archive library that is no status is given the status that is nearest to it.
Failure ItemFailure(const Item& item, HRESULT result, const NamedItem& named)
{
    if (static_cast<ItemResult>(result) == kItemUnavailable && !named.target.empty())
        return LinkWithoutTarget(item.path, StatusOf(SystemError::FileNotFound), named);
    const auto [status, text] = [&]() -> std::pair<HRESULT, StringView> {
        switch (static_cast<ItemResult>(result)) {
        case kItemUnsupportedMethod:
            return {ERR_ITEM_FAILED, u"The item is compressed with an unsupported method."};
        case kItemUnavailable:
            return {StatusOf(SystemError::FileNotFound),
                    u"The item's data is not there; a volume may be missing."};
        case kItemUnexpectedEnd:
            return {StatusOf(SystemError::EndOfFile), u"The archive ends before the item does."};
        case kItemDataAfterEnd:
            return {ERR_ITEM_DATA, u"The item is followed by data that does not belong to it."};
        case kItemNotAnArchive:
        case kItemHeaderError: return {ERR_ITEM_DATA, u"The item's header is damaged."};
        default: return {result, {}};
        }
    }();
    return {item.path, status, String(text)};
}

/// Takes one item: into a file that gets its name if the item is good, or into nothing. A file that cannot be
/// written is given up, and the item is decoded all the same, so that the work can go on with the next.
class ItemStream final : public ComObject<IDVItemOutStream> {
public:
    explicit ItemStream(Context& context) : context_(context) {}

    std::optional<PendingFile> file;
    std::optional<Failure> failure;

    HRESULT Write(const void* data, uint32_t size, uint32_t* written) noexcept override
    {
        return context_.InCallback([&] {
            if (file) {
                const HRESULT status =
                    file->Opened().WriteAt(size_, {static_cast<const uint8_t*>(data), size});
                if (Failed(status)) {
                    failure = Failure{file->Target(), status};
                    file.reset();
                }
            }
            size_ += size;
            SetOptional(written, size);
            return Cancellation();
        });
    }

    uint64_t Size() const { return size_; }

private:
    Context& context_;
    uint64_t size_ = 0;
};

/// A failed item is reported, and the work goes on with the next.
class Extraction final : public ComObject<IDVExtractCallback> {
public:
    /// Without a folder it only tests.
    Extraction(Context& context, ComPtr<IDVArchiveBase> archive, std::optional<String> folder)
        : context_(context), archive_(std::move(archive)), folder_(std::move(folder))
    {
    }

    void Run(const std::vector<Item>& items)
    {
        std::vector<uint32_t> indices;
        for (const Item& item : items) {
            if (!item.isFolder) {
                waiting_.emplace(item.index, item);
                indices.push_back(item.index);
            } else if (folder_) {
                ForOneItem([&] {
                    MakePlaceFor(item);
                    NoteFolderTime(item);
                });
            }
        }

        const auto extractor = As<IDVArchiveExtractToStream>(context_, archive_);
        const auto count = static_cast<uint32_t>(indices.size());
        const HRESULT status = folder_ ? extractor->Extract(indices.data(), count, this)
                                       : extractor->Test(indices.data(), count, this);
        stream_.Reset();
        SetFolderTimes();
        // Asked for no items, a damaged archive still says so, and a sound one may refuse.
        HRESULT ended = S_OK;
        try {
            context_.Check(count == 0 && status == E_INVALIDARG ? S_OK : status);
            context_.Check(Cancellation());
        } catch (const Failure& failure) {
            context_.Report(failure);
            ended = failure.status;
        }
        // The user knows what was cancelled.
        if (ended == E_ABORT)
            return;
        for (const auto& [index, item] : waiting_) {
            context_.Report({item.path, ERR_ITEM_FAILED,
                             Failed(ended) ? u"The item was not reached before the work ended." : String()});
        }
    }

    HRESULT SetTotal(uint64_t bytes) noexcept override { return context_.progress.SetTotal(bytes); }
    HRESULT SetCompleted(const uint64_t* bytes) noexcept override
    {
        return context_.progress.SetCompleted(bytes);
    }
    HRESULT CryptoGetTextPassword(BSTR* password) noexcept override
    {
        return context_.GivePassword(password);
    }

    HRESULT GetStream(uint32_t index, int32_t, IDVItemOutStream** out) noexcept override
    {
        return Guarded([&] {
            // A solid archive also offers the items that it has to decode on the way.
            stream_.Reset();
            current_ = index;
            if (waiting_.contains(index) && !ForOneItem([&] { Begin(waiting_.at(index)); }))
                waiting_.erase(index);
            *out = ComPtr(stream_).Detach();
            return stream_ ? S_OK : S_FALSE;
        });
    }

    HRESULT SetOperationResult(HRESULT result) noexcept override
    {
        return Guarded([&] {
            if (const auto waiting = waiting_.extract(current_); waiting && Succeeded(Cancellation()))
                ForOneItem([&] { Finish(waiting.mapped(), result); });
            stream_.Reset();
            return S_OK;
        });
    }

private:
    /// Whether the step succeeded.
    template <class Step>
    bool ForOneItem(Step&& step)
    {
        try {
            step();
            return true;
        } catch (const Failure& failure) {
            context_.Report(failure);
            return false;
        }
    }

    /// Where the item goes. The folders on the way there are made, and so is an item that is a folder.
    /// Nothing that an extraction writes is a link, so a folder that it found or made once is not walked
    /// again; but another program may put a link in its place meanwhile, so its identity is checked where
    /// it is used.
    String MakePlaceFor(const Item& item)
    {
        // No file system takes a deeper one.
        constexpr size_t kDeepestPath = 2048;
        const auto names = NPlatform::PlainNamesOf(item.path);
        if (!names || names->size() > kDeepestPath || (names->empty() && !item.isFolder))
            throw LeadsOut(item);
        const size_t folders = item.isFolder ? names->size() : names->size() - 1;
        String holder = *folder_;
        for (size_t index = 0; index < folders; ++index)
            Append(holder, (*names)[index]);
        String place = holder;
        if (!item.isFolder)
            Append(place, names->back());
        if (!knownFolders_.contains(holder))
            MakeFolders(item, std::span(*names).first(folders), place, holder);
        return place;
    }

    static void Append(String& path, StringView name)
    {
        if (!path.empty() && path.back() != u'/')
            path += u'/';
        path.append(name);
    }

    static Failure LeadsOut(const Item& item)
    {
        return {item.path, ERR_ITEM_FAILED,
                u"The item's path leads out of the folder or through a link; it is skipped."};
    }

    void MakeFolders(const Item& item, std::span<const StringView> names, const String& place,
                     const String& holder)
    {
        String folder = *folder_;
        String deepestKnown;
        for (const StringView name : names) {
            Append(folder, name);
            if (knownFolders_.contains(folder)) {
                deepestKnown = folder;
                continue;
            }
            if (!deepestKnown.empty()) {
                RequireKnown(item, deepestKnown);
                deepestKnown.clear();
            }
            if (NPlatform::IsLink(folder))
                throw LeadsOut(item);
            const HRESULT made = NPlatform::CreateFolder(folder);
            if (made == StatusOf(SystemError::FileExists) || made == StatusOf(SystemError::PathNotFound))
                throw Failure{place, made,
                              u"A file stands where a folder of its path should go; it is skipped."};
            ThrowIfFailed(made, holder);
            const auto id = IdOfFolder(folder);
            if (!id)
                throw LeadsOut(item);
            knownFolders_.emplace(folder, *id);
        }
    }

    /// None if it cannot be opened as a folder, as when it is a link.
    static std::optional<NPlatform::FileId> IdOfFolder(const String& folder)
    {
        NPlatform::Handle handle;
        NPlatform::FileId id;
        if (Failed(NPlatform::OpenFolder(folder, handle)) || Failed(NPlatform::GetFolderId(handle, id)))
            return std::nullopt;
        return id;
    }

    /// That the path still leads to the folder that was found or made there.
    void RequireKnown(const Item& item, const String& folder) const
    {
        if (IdOfFolder(folder) != knownFolders_.at(folder))
            throw LeadsOut(item);
    }

    void Begin(const Item& item)
    {
        auto stream = MakeObject<ItemStream>(context_);
        if (folder_) {
            const String place = MakePlaceFor(item);
            // The file is made and named in its folder's handle: a deep folder's path is not walked again.
            const auto folder = OpenHolder(item, NPlatform::FolderOf(place));
            const String name(NPlatform::FileName(place));
            RequireFree(place,
                        folder ? NPlatform::KindOfPlaceIn(*folder, name) : NPlatform::KindOfPlace(place));
            if (folder)
                stream->file.emplace(place, folder, name);
            else
                stream->file.emplace(place);
        }
        stream_ = std::move(stream);
    }

    void NoteFolderTime(const Item& folder)
    {
        if (const auto time = PropertyOf(*archive_, folder.index, kpidMTime).Time())
            folderTimes_.emplace_back(folder.path, *time);
    }

    /// Once their contents are written, since each file that goes into a folder changes its time. A folder
    /// that the archive only implies keeps the time at which it was made.
    void SetFolderTimes()
    {
        for (const auto& [path, time] : folderTimes_) {
            // As with files, the contents are what counts. The place is found anew, so that nothing outside
            // the folder is touched.
            if (const auto place = NPlatform::PlaceBelow(*folder_, path, /*isFolder=*/true))
                std::ignore = NPlatform::SetFolderWriteTime(*place, time);
        }
    }

    /// Kept while the items go to the same folder, which the handle holds on to whatever is renamed. None
    /// if it cannot be opened: then its path is used, once it is found to be the folder that was made.
    std::shared_ptr<const NPlatform::Handle> OpenHolder(const Item& item, StringView holder)
    {
        if (holderHandle_ && holder == holderPath_)
            return holderHandle_;
        holderHandle_.reset();
        holderPath_ = holder;
        // A path that ends in "/" would lead through a link in its last place.
        while (holder.size() > 1 && holder.back() == u'/')
            holder.remove_suffix(1);
        const auto known = knownFolders_.find(String(holder));
        NPlatform::Handle handle;
        if (Failed(NPlatform::OpenFolder(holder, handle))) {
            if (known != knownFolders_.end())
                RequireKnown(item, known->first);
            return nullptr;
        }
        NPlatform::FileId id;
        if (known != knownFolders_.end() &&
            (Failed(NPlatform::GetFolderId(handle, id)) || id != known->second))
            throw LeadsOut(item);
        holderHandle_ = std::make_shared<const NPlatform::Handle>(std::move(handle));
        return holderHandle_;
    }

    /// A link in the place of a file is replaced like a file, and what it leads to is kept.
    void RequireFree(const String& place, NPlatform::PlaceKind kind) const
    {
        if (kind == NPlatform::PlaceKind::Folder)
            throw Failure{place, StatusOf(SystemError::FileExists),
                          u"A folder stands where the item should go; it is skipped."};
        if (!context_.options.force && kind != NPlatform::PlaceKind::Free)
            throw Failure{place, StatusOf(SystemError::FileExists),
                          u"The file already exists and is left as it is; --force replaces it."};
    }

    /// A hard link in a tar file has no data, but names the earlier item that has, whose size it is listed
    /// with.
    void CopyExtractedItem(StringView original, const Item& link)
    {
        const auto place = NPlatform::PlaceBelow(*folder_, original, /*isFolder=*/false);
        if (!place || !extracted_.contains(*place))
            throw Failure{link.path, ERR_ITEM_FAILED,
                          u"The item is a hard link to " + String(original) + u", which is not extracted."};

        NPlatform::File source;
        uint64_t size = 0;
        ThrowIfFailed(source.Open(*place), *place);
        ThrowIfFailed(source.GetSize(size), *place);
        std::vector<uint8_t> buffer;
        for (uint64_t offset = 0; offset < size; offset += buffer.size()) {
            buffer.resize(std::min(size - offset, MiB));
            ThrowIfFailed(source.ReadExactAt(offset, buffer), *place);
            ThrowIfFailed(stream_->Write(buffer.data(), static_cast<uint32_t>(buffer.size()), nullptr),
                          link.path);
        }
    }

    void Finish(const Item& item, HRESULT result)
    {
        if (result != S_OK)
            throw ItemFailure(item, result, NamedItemOf(*archive_, item.index));
        if (stream_ && stream_->failure)
            throw *stream_->failure;
        if (!stream_ || !stream_->file)
            return;
        PendingFile& file = *stream_->file;
        if (const PropVariant link = PropertyOf(*archive_, item.index, kpidHardLink);
            stream_->Size() == 0 && !link.Text().value_or(u"").empty())
            CopyExtractedItem(*link.Text(), item);
        // Not every file system keeps times and attributes, and the contents are what counts.
        if (const auto time = PropertyOf(*archive_, item.index, kpidMTime).Time())
            std::ignore = file.Opened().SetWriteTime(*time);
        if (const auto attributes = PropertyOf(*archive_, item.index, kpidAttrib).UInt32())
            std::ignore = file.Opened().SetAttributes(*attributes);
        file.Commit(context_.options.force);
        extracted_.insert(file.Target());
    }

    Context& context_;
    const ComPtr<IDVArchiveBase> archive_;
    const std::optional<String> folder_;
    std::map<uint32_t, Item> waiting_;                     ///< Asked for, and without a result so far.
    std::set<String> extracted_;                           ///< The files written so far.
    std::vector<std::pair<String, FILETIME>> folderTimes_; ///< Of the folders made, by their paths.
    /// Below the folder, found to be folders or made so, with what they were then.
    std::unordered_map<String, NPlatform::FileId> knownFolders_;
    String holderPath_;
    std::shared_ptr<const NPlatform::Handle> holderHandle_; ///< Of the folder at `holderPath_`.
    uint32_t current_ = 0;
    ComPtr<ItemStream> stream_;
};

} // namespace

void TestItems(Context& context, const ComPtr<IDVArchiveBase>& archive, const std::vector<Item>& items)
{
    MakeObject<Extraction>(context, archive, std::nullopt)->Run(items);
}

void Extract(Context& context)
{
    const Options& options = context.options;
    const auto archive = Browse(context);
    std::vector<Item> items = ItemsOf(context, *archive);
    if (!options.items.empty())
        items = SelectItems(items, options.items);
    ThrowIfFailed(NPlatform::CreateFolders(options.folder), options.folder);
    MakeObject<Extraction>(context, archive, options.folder)->Run(items);
}

void Test(Context& context)
{
    const auto archive = Browse(context);
    TestItems(context, archive, ItemsOf(context, *archive));
    if (!context.HasFailed())
        Tell(context.options.subject, u"Every item is good.");
}

} // namespace NHost
