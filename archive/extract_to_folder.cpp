// Extracting into files. A symbolic link becomes an ordinary file, so no later item leads through it.

#include "archive/extract.h"

#include "frame/stream_io.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/path.h"

#include <set>

using namespace NDVModule;
using NFramework::CArc;

namespace NDV7Z {
namespace {

constexpr StringView kNameOfUnnamedItem = u"[Content]";

/// A property that is either missing or of that type.
HRESULT GetTypedProperty(const CArc& arc, uint32_t index, PROPID id, VARTYPE type, PropVariant& value)
{
    RETURN_IF_FAILED(arc.GetItemProperty(index, id, value));
    // A value of an unexpected type is an error, not a missing value. Through BeginItem it ends
    // the whole extraction.
    return value.vt == VT_EMPTY || value.vt == type ? S_OK : E_FAIL;
}

// Read before the data arrives and kept until FinishItem, which applies the time and the
// attributes.
struct ItemFacts {
    String path;
    bool isDirectory = false;
    std::optional<uint32_t> attributes;
    std::optional<FILETIME> modificationTime;
};

HRESULT ReadItemFacts(const CArc& arc, uint32_t index, ItemFacts& facts)
{
    PropVariant path, attributes, isDirectory, time;
    RETURN_IF_FAILED(GetTypedProperty(arc, index, kpidPath, VT_BSTR, path));
    RETURN_IF_FAILED(GetTypedProperty(arc, index, kpidAttrib, VT_UI4, attributes));
    RETURN_IF_FAILED(GetTypedProperty(arc, index, kpidIsDir, VT_BOOL, isDirectory));
    RETURN_IF_FAILED(GetTypedProperty(arc, index, kpidMTime, VT_FILETIME, time));

    const StringView name = path.Text().value_or(u"");
    facts = {String(name.empty() ? kNameOfUnnamedItem : name), isDirectory.Bool().value_or(false),
             attributes.UInt32(), time.Time()};
    return S_OK;
}

/// Such an item, as in a tar file, has no data of its own but names the earlier item that has, and would
/// pass for an empty file.
std::optional<String> BareHardLinkTarget(const CArc& arc, uint32_t index)
{
    // Copied at once, since the text belongs to a temporary property that is gone after this
    // statement.
    String target(arc.ItemProperty(index, kpidHardLink).Text().value_or(u""));
    // Unlike in BareLinkTarget, the size must be known to be zero: a missing one compares unequal
    // to 0 and rules the item out.
    if (target.empty() || arc.ItemProperty(index, kpidSize).Number() != 0u)
        return std::nullopt;
    return target;
}

// Turns the library's sequential writes into writes at an offset. `position` also tells the
// callback whether the item has received any data.
struct ItemFileStream final : LibraryObject<ISequentialOutStream> {
    NPlatform::File file;
    uint64_t position = 0;

    HRESULT Write(const void* data, uint32_t size, uint32_t* done) noexcept override
    {
        SetOptional(done, 0);
        RETURN_IF_FAILED(file.WriteAt(position, BytesAt(data, size)));
        position += size;
        SetOptional(done, size);
        return S_OK;
    }
};

// Handles one item at a time: GetStream reads its facts and creates its file, the library writes,
// and SetOperationResult fills in links, notes the status and closes the file. A noted failure
// lets the run continue, whereas a failing return value ends it.
class CArchiveExtractNoWndCallback final
    : public LibraryObject<NSevenZip::IArchiveExtractCallback, NSevenZip::ICryptoGetTextPassword> {
public:
    CArchiveExtractNoWndCallback(const CArc& arc, StringView folder) : arc_(arc), outputFolder_(folder) {}

    HRESULT FirstItemFailure() const { return firstItemFailure_; }

    HRESULT SetTotal(uint64_t) noexcept override { return S_OK; }
    HRESULT SetCompleted(const uint64_t*) noexcept override { return S_OK; }
    HRESULT PrepareOperation(int32_t) noexcept override { return S_OK; }
    // There is no host to ask for a password here, so a request for one ends the extraction.
    HRESULT CryptoGetTextPassword(NSevenZip::BSTR*) noexcept override { return E_ABORT; }

    HRESULT GetStream(uint32_t index, ISequentialOutStream** out, int32_t askMode) noexcept override
    {
        *out = nullptr;
        outputStream_.Reset();
        diskPath_.reset();
        // In a solid archive the library may pass through unwanted items to reach a wanted one.
        // They leave `diskPath_` empty, by which SetOperationResult knows to ignore them.
        if (askMode != NSevenZip::kAskExtract)
            return S_OK;
        // A directory, or an item without a usable place, leaves `outputStream_` null. The library
        // then gets no stream, but still S_OK.
        RETURN_IF_FAILED(Guarded([&] { return BeginItem(index); }));
        *out = ComPtr(outputStream_).Detach();
        return S_OK;
    }

    HRESULT SetOperationResult(int32_t result) noexcept override
    {
        if (!diskPath_)
            return S_OK;
        if (result == kItemGood && linkTarget_ && outputStream_ && outputStream_->position == 0)
            RETURN_IF_FAILED(WriteAll(*outputStream_, BytesOf(*linkTarget_)));
        if (result == kItemGood && copiedFile_ && outputStream_ && outputStream_->position == 0)
            RETURN_IF_FAILED(Guarded([&] { return CopyInto(*outputStream_, *copiedFile_); }));
        NoteItemStatus(StatusOfItem(result));
        return Guarded([&] { return FinishItem(); });
    }

private:
    HRESULT BeginItem(uint32_t index)
    {
        RETURN_IF_FAILED(ReadItemFacts(arc_, index, item_));
        // This and `copiedFile_` are not cleared for a skipped item and may still describe an
        // earlier one. The check of `diskPath_` in SetOperationResult keeps them from being used.
        linkTarget_ = BareLinkTarget(arc_, index);
        // Some formats ask for the password only after the file in the way has been replaced.
        if (!item_.isDirectory && arc_.ItemProperty(index, kpidEncrypted).Bool().value_or(false))
            return E_ABORT;

        copiedFile_ = CopiedFileOf(index);
        // `copiedFile_` has three states: no value for an item that is not a bare hard link, a
        // path to copy from, or an empty string when the file is not there. In the last case no
        // file is created and the item counts as failed.
        if (!copiedFile_ || !copiedFile_->empty())
            diskPath_ = NPlatform::PlaceBelow(outputFolder_, item_.path, item_.isDirectory);
        if (!diskPath_) {
            NoteItemStatus(ERR_ITEM_FAILED);
        } else if (item_.isDirectory) {
            NoteItemStatus(Succeeded(NPlatform::CreateFolders(*diskPath_)) ? S_OK : ERR_ITEM_FAILED);
        } else if (Failed(CreateItemFile())) {
            // Unlike a folder that cannot be made, which is only noted, a file that cannot be
            // created stops the run.
            return E_ABORT;
        }
        return S_OK;
    }

    HRESULT CreateItemFile()
    {
        RETURN_IF_FAILED(NPlatform::CreateFolders(NPlatform::FolderOf(*diskPath_)));
        auto stream = MakeObject<ItemFileStream>();
        // A file already in the way is removed and the opening repeated, so nothing of a longer
        // old file remains behind the new data.
        if (Failed(stream->file.Open(*diskPath_, NPlatform::OpenMode::CreateNew))) {
            RETURN_IF_FAILED(NPlatform::RemoveFile(*diskPath_));
            RETURN_IF_FAILED(stream->file.Open(*diskPath_, NPlatform::OpenMode::CreateNew));
        }
        // Set only after the file is open, so the library does not receive a stream without one.
        outputStream_ = std::move(stream);
        return S_OK;
    }

    /// Of a bare hard link, the file written before that it copies, or nothing when that is not there.
    std::optional<String> CopiedFileOf(uint32_t index) const
    {
        const std::optional<String> target = BareHardLinkTarget(arc_, index);
        if (!target)
            return std::nullopt;
        // The target goes through the same placing as the items' own paths. Only so can it match
        // an entry of `written_`.
        const std::optional<String> place = NPlatform::PlaceBelow(outputFolder_, *target, false);
        // If "b" links to "a", this gives the path of "a" once that is written, and an empty
        // string if "a" was not selected or comes later.
        return place && written_.contains(*place) ? *place : String();
    }

    static HRESULT CopyInto(ItemFileStream& stream, const String& source)
    {
        NPlatform::File file;
        uint64_t size = 0;
        RETURN_IF_FAILED(file.Open(source));
        RETURN_IF_FAILED(file.GetSize(size));
        std::vector<uint8_t> buffer;
        for (uint64_t offset = 0; offset < size; offset += buffer.size()) {
            // At most 1 MiB at a time: a source of 2.5 MiB is copied in pieces of 1, 1 and 0.5
            // MiB. An empty source skips the loop and leaves an empty file.
            buffer.resize(std::min<uint64_t>(size - offset, 1 << 20));
            RETURN_IF_FAILED(file.ReadExactAt(offset, buffer));
            RETURN_IF_FAILED(WriteAll(stream, buffer));
        }
        return S_OK;
    }

    /// A file system that keeps no times or attributes still holds the data, so their failures do not count.
    HRESULT FinishItem()
    {
        // Moving empties the member, so the file is let go at the end of this block. A directory
        // has no stream and goes straight to its attributes.
        if (const ComPtr<ItemFileStream> stream = std::move(outputStream_)) {
            // The time is set through the open file, so it has to precede Close.
            if (item_.modificationTime)
                std::ignore = stream->file.SetWriteTime(*item_.modificationTime);
            RETURN_IF_FAILED(stream->file.Close());
            // Entered only after a successful Close, so that a later hard link copies a file that
            // is complete on disk.
            written_.insert(*diskPath_);
        }
        // Set last, when the content is finished, since the attributes may make the file
        // read-only.
        if (item_.attributes)
            std::ignore = NPlatform::SetFileAttributes(*diskPath_, *item_.attributes);
        return S_OK;
    }

    void NoteItemStatus(HRESULT status)
    {
        // The first failure stays: after S_OK, ERR_ITEM_CRC and ERR_ITEM_DATA the answer is
        // ERR_ITEM_CRC.
        if (firstItemFailure_ == S_OK)
            firstItemFailure_ = status;
    }

    const CArc& arc_;
    const String outputFolder_;
    ItemFacts item_;
    std::optional<String> diskPath_; ///< Empty while the current item is skipped.
    ComPtr<ItemFileStream> outputStream_;
    std::optional<std::string> linkTarget_;
    std::optional<String> copiedFile_; ///< Empty where a bare hard link names no file written before.
    std::set<String> written_;
    HRESULT firstItemFailure_ = S_OK;
};

} // namespace

HRESULT ExtractIntoFolder(const CArc& arc, ItemSelection items, StringView folder)
{
    if (!items.FitsArchiveOf(arc.itemCount))
        return E_INVALIDARG;
    const auto callback = MakeObject<CArchiveExtractNoWndCallback>(arc, folder);
    RETURN_IF_FAILED(arc.archive->Extract(items.indices, items.count, kModeExtract, callback.Get()));
    // The order decides what the caller learns: first a run that broke off, then the first failed
    // item, and the archive's own damage only if neither occurred.
    RETURN_IF_FAILED(callback->FirstItemFailure());
    return arc.damage;
}

} // namespace NDV7Z
