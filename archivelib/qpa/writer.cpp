/*
 * Plans all items first, so that the total is known and bad arguments are refused before any
 * output, and then chooses the keys. The output goes forward in one pass: the old archive's stub,
 * a provisional header, the comment, the items and the directory. At the end it seeks back and
 * replaces the header. The count of bytes written so far yields the sizes and chunk ends that the
 * archive records, so output has to go through Put.
 */
#include "archivelib/qpa/writer.h"

#include "archivelib/qpa/chunk_queue.h"
#include "frame/stream_io.h"
#include "platform/random.h"
#include "platform/text.h"

#include <thread>

using namespace NDVModule;

namespace NArchiveLib::NQpa {
namespace {

constexpr size_t kCopySize = 1 * MiB;
/// Each thread needs a few times its chunk's size.
constexpr size_t kMostQueuedBytes = 64 * MiB;
constexpr size_t kMostThreads = 8;

size_t ThreadCount(const WriteOptions& options)
{
    if (!options.multiThread || options.level == 0)
        return 1;
    // Large chunks lower the number of threads: a shift of 17 allows 512 and is cut to 8, a shift
    // of 24 allows 4. Above 26 the result would be 0, which is no valid upper bound for the clamp.
    const size_t most = std::min(kMostThreads, kMostQueuedBytes >> options.chunkShift);
    // hardware_concurrency may return 0 when the number is unknown, hence the lower bound of 1.
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, most);
}

struct PlannedItem {
    Item item;
    bool hasNewData = false; ///< Until it is read, the item's size is only what the host expects.
};

// Good for one call of Write, since the header, the items and the counters build up in it. It
// holds references to its arguments, which must outlive it.
class Writer {
public:
    Writer(IOutStream& out, IArchiveUpdateCallback& callback, const WriteOptions& options, const Reader* old)
        : out_(out), callback_(callback), options_(options), old_(old),
          queue_(ThreadCount(options), size_t{1} << options.chunkShift, options.level)
    {
    }

    HRESULT Write(uint32_t itemCount);

private:
    HRESULT PlanItem(uint32_t index, PlannedItem& planned);
    HRESULT AskForProperties(uint32_t index, Item& item);
    HRESULT ChooseKeys();
    OptionalKey DirectoryBlockKey() const;
    HRESULT WriteComment();
    HRESULT WriteNewItem(uint32_t index, Item item);
    HRESULT WriteChunks(ISequentialInStream& in, const OptionalKey& key, Item& item);
    HRESULT CopyFromOld(uint64_t offset, uint64_t size);
    HRESULT WriteDirectoryAndHeader(uint64_t start);
    HRESULT Put(ByteView bytes);
    HRESULT Report(uint64_t bytes);

    IOutStream& out_;
    IArchiveUpdateCallback& callback_;
    // Its initializer uses callback_, so it must stay declared after it.
    const ComPtr<ICompressProgressInfo> ratio_ = TryQuery<ICompressProgressInfo>(&callback_);
    const WriteOptions& options_;
    const Reader* const old_;
    ChunkQueue queue_;

    Header header_{.signature = kSignature, .version = kVersion};
    std::vector<Item> items_;
    std::optional<PasswordKey> itemKey_;
    std::optional<PasswordKey> directoryKey_;
    // Counts from the beginning of the output, with the stub included.
    uint64_t written_ = 0;
    uint64_t completed_ = 0;
};

HRESULT Writer::Write(uint32_t itemCount)
{
    const uint64_t stubSize = old_ ? old_->StubSize() : 0;
    std::vector<PlannedItem> plan;
    uint64_t total = stubSize;
    for (uint32_t index = 0; index < itemCount; ++index) {
        PlannedItem& planned = plan.emplace_back();
        RETURN_IF_FAILED(PlanItem(index, planned));
        // These are the units in which Report counts: new data by its unpacked size, copied data
        // as stored. A stub of 1000 bytes, a kept item of 300 packed bytes and a new file of 5000
        // make 6300.
        total += planned.hasNewData ? planned.item.size : planned.item.packedSize;
    }
    RETURN_IF_FAILED(ChooseKeys());
    RETURN_IF_FAILED(callback_.SetTotal(total));

    RETURN_IF_FAILED(CopyFromOld(0, stubSize));
    // Only holds the place. Sizes, checks and checksum are not known until the items are written.
    RETURN_IF_FAILED(Put(BytesOf(header_)));
    RETURN_IF_FAILED(WriteComment());
    for (uint32_t index = 0; index < itemCount; ++index) {
        Item& item = plan[index].item;
        if (plan[index].hasNewData) {
            RETURN_IF_FAILED(WriteNewItem(index, std::move(item)));
        } else {
            // The offset is still the one in the old archive, where it counts from behind the
            // stub.
            RETURN_IF_FAILED(CopyFromOld(stubSize + item.offset, item.packedSize));
            items_.push_back(std::move(item));
        }
    }
    // Even an archive without items reports once, and the host can still stop before the directory
    // is written.
    RETURN_IF_FAILED(Report(0));
    return WriteDirectoryAndHeader(stubSize);
}

HRESULT Writer::PlanItem(uint32_t index, PlannedItem& planned)
{
    int32_t newData = 0;
    int32_t newProperties = 0;
    uint32_t indexInArchive = kNotInArchive;
    RETURN_IF_FAILED(callback_.GetUpdateItemInfo(index, &newData, &newProperties, &indexInArchive));
    Item& item = planned.item;
    // An old item is needed unless both data and properties are new. What the host does not renew
    // stays as it was in that item.
    if (!newData || !newProperties) {
        if (!old_ || indexInArchive >= old_->Items().size())
            return E_INVALIDARG;
        item = old_->Items()[indexInArchive];
    }
    if (newProperties)
        RETURN_IF_FAILED(AskForProperties(index, item));
    // New properties must not turn a kept item that has data into a folder.
    if (!newData)
        return item.IsFolder() && item.size != 0 ? E_INVALIDARG : S_OK;

    item.size = item.packedSize = 0;
    item.level = options_.level;
    item.chunkShift = options_.chunkShift;
    // A lock taken over from the old item belongs to its old data; WriteNewItem makes another if
    // there is a key.
    item.lock.reset();
    planned.hasNewData = !item.IsFolder();
    PropVariant size;
    if (planned.hasNewData)
        RETURN_IF_FAILED(callback_.GetProperty(index, kpidSize, size.Put()));
    item.size = size.Number().value_or(0);
    return S_OK;
}

HRESULT Writer::AskForProperties(uint32_t index, Item& item)
{
    PropVariant value;
    RETURN_IF_FAILED(callback_.GetProperty(index, kpidPath, value.Put()));
    if (!value.Text())
        return E_INVALIDARG;
    item.path = NPlatform::FromWide(*value.Text());

    RETURN_IF_FAILED(callback_.GetProperty(index, kpidAttrib, value.Put()));
    item.attributes = value.UInt32().value_or(0);
    RETURN_IF_FAILED(callback_.GetProperty(index, kpidIsDir, value.Put()));
    // If the host does not answer, the attributes stored just above decide. Afterwards the
    // directory bit agrees with the answer either way.
    const bool isFolder = value.Bool().value_or(item.IsFolder());
    item.attributes =
        (item.attributes & ~FILE_ATTRIBUTE_DIRECTORY) | (isFolder ? FILE_ATTRIBUTE_DIRECTORY : 0);

    for (const auto& [id, time] : {std::pair{kpidCTime, &item.creationTime},
                                   {kpidATime, &item.accessTime},
                                   {kpidMTime, &item.writeTime}}) {
        RETURN_IF_FAILED(callback_.GetProperty(index, id, value.Put()));
        *time = value.Time().value_or(FILETIME{});
    }
    return S_OK;
}

HRESULT Writer::ChooseKeys()
{
    // The items that are kept depend on the salt.
    if (old_)
        header_.salt = old_->GetHeader().salt;
    else
        RETURN_IF_FAILED(NPlatform::GetRandomBytes(header_.salt));

    int32_t isDefined = 0;
    Bstr password;
    if (const auto source = TryQuery<ICryptoGetTextPassword2>(&callback_))
        RETURN_IF_FAILED(source->CryptoGetTextPassword2(&isDefined, password.Put()));
    if (isDefined)
        itemKey_.emplace(password.View(), header_.salt);
    if (!options_.hidesDirectory)
        return S_OK;

    // A hidden directory keeps its password, and nothing is added to it in the clear.
    directoryKey_ = old_ && old_->DirectoryKey() ? old_->DirectoryKey() : itemKey_;
    // Without a password from the host, new items take the directory's. With one, they use it even
    // where the directory keeps an older password.
    if (!itemKey_)
        itemKey_ = directoryKey_;
    // Hiding the directory needs some password. The fresh id gives this directory a block key of
    // its own, though salt and password may be those of the old archive.
    return directoryKey_ ? NPlatform::GetRandomBytes(header_.directoryLock.id) : E_INVALIDARG;
}

OptionalKey Writer::DirectoryBlockKey() const
{
    return directoryKey_ ? OptionalKey(directoryKey_->BlockKey(header_.directoryLock)) : std::nullopt;
}

HRESULT Writer::WriteComment()
{
    Bytes block;
    Append(block, options_.comment);
    if (!block.empty())
        SealBlock(block, kCommentBlock, DirectoryBlockKey());
    // This is the sealed size, and 0 tells the reader that there is no comment. It also enters the
    // directory's check, so it must be set before the header is closed.
    header_.commentSize = block.size();
    return Put(block);
}

HRESULT Writer::WriteNewItem(uint32_t index, Item item)
{
    ComPtr<ISequentialInStream> in;
    const HRESULT status = callback_.GetStream(index, in.Put());
    // As in the other formats, an item for which the host has no stream is left out.
    if (status == S_FALSE)
        return callback_.SetOperationResult(kItemGood);
    RETURN_IF_FAILED(status);
    if (!in)
        return E_FAIL;

    OptionalKey key;
    if (itemKey_) {
        // A fresh id for each item gives each its own block key under the same password.
        RETURN_IF_FAILED(NPlatform::GetRandomBytes(item.lock.emplace().id));
        key = itemKey_->BlockKey(*item.lock);
    }
    RETURN_IF_FAILED(WriteChunks(*in, key, item));
    // The check covers the item's size, which is final only after WriteChunks.
    if (itemKey_)
        itemKey_->Close(item);
    items_.push_back(std::move(item));
    // Lets go of the host's stream before the host hears that the item is done.
    in.Reset();
    return callback_.SetOperationResult(kItemGood);
}

HRESULT Writer::WriteChunks(ISequentialInStream& in, const OptionalKey& key, Item& item)
{
    const uint64_t start = written_;
    std::vector<Le64> ends;
    // The host's expected size gives way to a count of the bytes really read.
    item.size = 0;
    // Reads until the queue is full, then takes one chunk out for each one put in, and empties the
    // queue once the input has ended.
    for (bool atEnd = false; !atEnd || !queue_.IsEmpty();) {
        if (atEnd || queue_.IsFull()) {
            RETURN_IF_FAILED(Put(queue_.Take()));
            ends.push_back(written_ - start);
            continue;
        }
        size_t size = 0;
        RETURN_IF_FAILED(ReadUpTo(in, queue_.Room(), size));
        // A short read marks the end. An item of exactly two chunks needs a third read, which
        // yields 0 bytes and adds no chunk.
        atEnd = size < item.ChunkSize();
        // The size does not include this chunk yet, so the chunk count is the number of this
        // chunk, starting at 0. Adding to the size earlier would shift the numbers.
        if (size != 0)
            queue_.Add(size, item.ChunkCount(), key, atEnd);
        item.size += size;
        RETURN_IF_FAILED(Report(size));
    }
    // Leaves out the last chunk's end, which the reader takes from where the table starts. The
    // packed size below includes the table.
    RETURN_IF_FAILED(Put(BytesOf(ends).first(item.TableSize())));
    item.packedSize = written_ - start;
    return S_OK;
}

HRESULT Writer::CopyFromOld(uint64_t offset, uint64_t size)
{
    Bytes buffer;
    // Without an old archive the size is 0, so the loop does not run and old_ is not touched.
    for (const uint64_t end = offset + size; offset < end; offset += buffer.size()) {
        buffer.resize(std::min(kCopySize, end - offset));
        RETURN_IF_FAILED(old_->GetVolumes().ReadExactAt(offset, buffer));
        RETURN_IF_FAILED(Put(buffer));
        RETURN_IF_FAILED(Report(buffer.size()));
    }
    return S_OK;
}

HRESULT Writer::WriteDirectoryAndHeader(uint64_t start)
{
    Bytes block = WriteDirectory(items_);
    SealBlock(block, kDirectoryBlock, DirectoryBlockKey());
    header_.level = options_.level;
    header_.chunkShift = options_.chunkShift;
    header_.itemsSize = written_ - start - header_.ItemsOffset();
    header_.directorySize = block.size();
    if (directoryKey_) {
        header_.flags = Header::kHiddenDirectory;
        // Closing needs the final comment size and chunk shift, and the checksum is taken after
        // it, so that it is computed from the finished header.
        directoryKey_->Close(header_);
    }
    header_.crc = HeaderCrc(header_);

    RETURN_IF_FAILED(Put(block));
    // Cuts off what a longer file may have left behind the new end.
    RETURN_IF_FAILED(out_.SetSize(written_));
    RETURN_IF_FAILED(SeekTo(out_, start));
    return Put(BytesOf(header_));
}

HRESULT Writer::Put(ByteView bytes)
{
    written_ += bytes.size();
    // A stream that says "stop" has not taken the bytes.
    const HRESULT status = WriteAll(out_, bytes);
    return status == S_OK || Failed(status) ? status : E_FAIL;
}

HRESULT Writer::Report(uint64_t bytes)
{
    completed_ += bytes;
    if (ratio_)
        RETURN_IF_FAILED(ratio_->SetRatioInfo(&completed_, &written_));
    return callback_.SetCompleted(&completed_);
}

} // namespace

HRESULT WriteArchive(IOutStream& out, uint32_t itemCount, IArchiveUpdateCallback& callback,
                     const WriteOptions& options, const Reader* old)
{
    return Writer(out, callback, options, old).Write(itemCount);
}

} // namespace NArchiveLib::NQpa
