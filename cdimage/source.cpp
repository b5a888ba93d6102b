/*
 * Byte sources that can be stacked: a file at the bottom, and wrappers that show one range of
 * another source or several sources in a row, each owning what it wraps through a `SourcePtr`.
 * Each kind supplies `Size` and `ReadAt`, and the base class builds its helpers on those two. A
 * short count from `ReadAt` is a success at the end of the data; `ReadPaddedAt` turns the missing
 * tail into zeros and `ReadExactAt` turns it into an error.
 */
#include "cdimage/source.h"

#include "platform/file.h"

namespace NISO {
namespace {

class FileSource final : public ByteSource {
public:
    HRESULT Open(StringView path)
    {
        RETURN_IF_FAILED(file_.Open(path));
        // The size is taken once, here; `Size` never asks the file again.
        return file_.GetSize(size_);
    }

    uint64_t Size() const override { return size_; }

    HRESULT ReadAt(uint64_t offset, MutableByteView buffer, size_t& done) override
    {
        const HRESULT status = file_.ReadAt(offset, buffer, done);
        // Only these two statuses mean that the buffer itself was refused. Everything else,
        // success included, goes back as it is.
        if (status != StatusOf(SystemError::InvalidUserBuffer) && status != StatusOf(SystemError::NoAccess))
            return status;
        // A driver may pass memory that the system will not read into, but that we can write to.
        retryBuffer_.resize(buffer.size());
        // The member buffer keeps its memory between retries, which is one reason why two threads
        // must not read at once.
        RETURN_IF_FAILED(file_.ReadAt(offset, retryBuffer_, done));
        std::copy_n(retryBuffer_.begin(), done, buffer.begin());
        return S_OK;
    }

private:
    NPlatform::File file_;
    uint64_t size_ = 0;
    Bytes retryBuffer_;
};

class SlicedSource final : public ByteSource {
public:
    SlicedSource(SourcePtr whole, uint64_t start, uint64_t size)
        : whole_(std::move(whole)), start_(start), size_(size)
    {
    }

    uint64_t Size() const override { return size_; }

    HRESULT ReadAt(uint64_t offset, MutableByteView buffer, size_t& done) override
    {
        // Clipping against the slice's own size keeps a read from running on into the bytes of
        // `whole_` behind it. For a slice of 100 bytes from 1000, a read of 50 at 80 becomes one
        // of 20 at 1080.
        return whole_->ReadAt(start_ + offset, Clip(offset, buffer), done);
    }

private:
    SourcePtr whole_;
    uint64_t start_;
    uint64_t size_;
};

class JoinedSource final : public ByteSource {
public:
    explicit JoinedSource(std::vector<SourcePtr> parts) : parts_(std::move(parts))
    {
        // Summed once, so the parts must not change size afterwards.
        for (const SourcePtr& part : parts_)
            size_ += part->Size();
    }

    uint64_t Size() const override { return size_; }

    HRESULT ReadAt(uint64_t offset, MutableByteView buffer, size_t& done) override
    {
        done = 0;
        for (const SourcePtr& part : parts_) {
            // With parts of 100 and 50 bytes, a read of 30 at 90 takes 10 from the first and 20
            // from the start of the second.
            if (const MutableByteView piece = part->Clip(offset, buffer.subspan(done)); !piece.empty()) {
                // A part that yields less than its size must fail here, or the bytes of the next
                // part would land too early in the buffer.
                RETURN_IF_FAILED(part->ReadExactAt(offset, piece));
                done += piece.size();
            }
            // Makes the offset relative to the next part. It stops at 0, where every part after
            // the first one read has to begin.
            offset -= std::min(offset, part->Size());
        }
        return S_OK;
    }

private:
    std::vector<SourcePtr> parts_;
    uint64_t size_ = 0;
};

} // namespace

HRESULT ByteSource::ReadPaddedAt(uint64_t offset, MutableByteView buffer)
{
    size_t done = 0;
    RETURN_IF_FAILED(ReadAt(offset, buffer, done));
    FillWithZeros(buffer.subspan(done));
    return S_OK;
}

HRESULT ByteSource::ReadExactAt(uint64_t offset, MutableByteView buffer)
{
    size_t done = 0;
    RETURN_IF_FAILED(ReadAt(offset, buffer, done));
    return done == buffer.size() ? S_OK : StatusOf(SystemError::EndOfFile);
}

MutableByteView ByteSource::Clip(uint64_t offset, MutableByteView buffer) const
{
    const uint64_t size = Size();
    // The comparison comes first because `size - offset` would wrap for an offset beyond the end.
    return buffer.first(offset < size ? std::min<uint64_t>(buffer.size(), size - offset) : 0);
}

HRESULT OpenFileSource(StringView path, SourcePtr& source)
{
    auto file = std::make_unique<FileSource>();
    RETURN_IF_FAILED(file->Open(path));
    // Set only after the file has opened, so a failure leaves the caller's `source` as it was.
    source = std::move(file);
    return S_OK;
}

SourcePtr SliceSource(SourcePtr whole, uint64_t offset, uint64_t size)
{
    return std::make_unique<SlicedSource>(std::move(whole), offset, size);
}

SourcePtr JoinSources(std::vector<SourcePtr> parts)
{
    return std::make_unique<JoinedSource>(std::move(parts));
}

HRESULT ReadSmallFile(StringView path, uint64_t limit, Bytes& contents)
{
    FileSource file;
    RETURN_IF_FAILED(file.Open(path));
    // Checked before the buffer grows, so that the limit also bounds the memory used. A file of
    // exactly `limit` bytes is accepted.
    if (file.Size() > limit)
        return ERR_NOT_THIS_FORMAT;
    contents.resize(file.Size());
    return file.ReadExactAt(0, contents);
}

} // namespace NISO
