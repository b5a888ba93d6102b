#include "update_callback.h"

#include <algorithm>
#include <thread>

using namespace NDVModule;

namespace NHost {
namespace {

/// Archivers on Unix keep a file's mode in the high half of its attributes, and mark that with this bit.
constexpr uint32_t kHasUnixMode = 0x8000;

class InputStream final : public LibraryObject<IInStream> {
public:
    InputStream(Context& context, StringView path) : context_(context)
    {
        ThrowIfFailed(file_.Open(path), path);
        ThrowIfFailed(file_.GetSize(size_), path);
    }

    HRESULT Read(void* data, uint32_t size, uint32_t* done) noexcept override
    {
        return context_.InCallback([&] {
            const std::span buffer(static_cast<uint8_t*>(data), size);
            const size_t count = size < kSmallRead ? ReadThroughWindow(buffer) : ReadFile(buffer);
            position_ += count;
            SetOptional(done, count);
            return Cancellation();
        });
    }

    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* position) noexcept override
    {
        return ApplySeek(position_, size_, offset, origin, position);
    }

private:
    // The ISO writer asks for one sector at a time, which is not worth a system call.
    static constexpr size_t kSmallRead = 4 * KiB;
    static constexpr uint64_t kWindowSize = 64 * KiB;

    size_t ReadFile(MutableByteView buffer)
    {
        size_t count = 0;
        ThrowIfFailed(file_.ReadAt(position_, buffer, count), file_.Path());
        return count;
    }

    size_t ReadThroughWindow(MutableByteView buffer)
    {
        if (position_ >= size_)
            return ReadFile(buffer);
        if (position_ < windowOffset_ || position_ >= windowOffset_ + window_.size()) {
            std::vector<uint8_t> window(std::min(size_ - position_, kWindowSize));
            window.resize(ReadFile(window));
            window_ = std::move(window);
            windowOffset_ = position_;
        }
        const ByteView rest = ByteView(window_).subspan(position_ - windowOffset_);
        const size_t count = std::min(rest.size(), buffer.size());
        std::copy_n(rest.begin(), count, buffer.begin());
        return count;
    }

    Context& context_;
    NPlatform::File file_;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
    std::vector<uint8_t> window_;
    uint64_t windowOffset_ = 0;
};

String WithBackslashes(String path)
{
    std::ranges::replace(path, u'/', u'\\');
    return path;
}

} // namespace

UpdateCallback::UpdateCallback(Context& context, Output& output, std::vector<NewItem> items, Bstr password)
    : context_(context), options_(context.options), output_(output), items_(std::move(items)),
      password_(std::move(password))
{
}

HRESULT UpdateCallback::GetMultiThreadFlag(uint32_t* multiThread) noexcept
{
    // At the highest level of 7z, each needs over half a gigabyte.
    constexpr unsigned kMostThreads = 8;
    return Store(multiThread, std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads));
}

HRESULT UpdateCallback::GetVolumeSize(uint32_t, uint64_t* size) noexcept
{
    return Store(size, options_.volumeSize.value_or(kNoVolumes));
}

HRESULT UpdateCallback::GetCompressionLevel(int32_t, uint32_t* level) noexcept
{
    return Store(level, options_.level.value_or(*level));
}

HRESULT UpdateCallback::GetPasswordInfo(int32_t* defined, int32_t* encryptHeaders, BSTR* password) noexcept
{
    return Guarded([&] {
        if (password_)
            *password = Bstr(password_.View()).Detach();
        SetOptional(encryptHeaders, options_.encryptHeaders);
        return Store(defined, static_cast<bool>(password_));
    });
}

HRESULT UpdateCallback::GetUpdateItemInfo(uint32_t index, int32_t* newData, int32_t* newProperties,
                                          uint32_t* indexInArchive) noexcept
{
    return Guarded([&] {
        const uint32_t old = items_.at(index).indexInArchive;
        SetOptional(newData, old == kNotInArchive);
        SetOptional(newProperties, old == kNotInArchive);
        return Store(indexInArchive, old);
    });
}

HRESULT UpdateCallback::GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) noexcept
{
    return Guarded([&] {
        const NewItem& item = items_.at(index);
        switch (id) {
        case kpidPath: return Answer(value, StringView(WithBackslashes(item.path)));
        case kpidIsDir: return Answer(value, item.info.kind == NPlatform::FileKind::Folder);
        case kpidSize: return Answer(value, item.info.size);
        case kpidAttrib: return Answer(value, item.info.attributes | kHasUnixMode | item.info.unixMode << 16);
        case kpidCTime: return Answer(value, item.info.creationTime);
        case kpidATime: return Answer(value, item.info.accessTime);
        case kpidMTime: return Answer(value, item.info.writeTime);
        default: return Answer(value, PropVariant());
        }
    });
}

HRESULT UpdateCallback::SetOperationResult(HRESULT result) noexcept
{
    // The ISO writer says here why it failed, and then answers only E_FAIL. It reads one file at a time, so a
    // file that ended early is the one it read last.
    return context_.InCallback([&] {
        if (const size_t item = lastStream_; result == StatusOf(SystemError::EndOfFile) && item != kNoStream)
            throw Failure{items_[item].pathOnDisk, result,
                          u"The file gave fewer bytes than its size: it shrank while it was read, or is no "
                          u"plain file."};
        ThrowIfFailed(result, options_.subject);
        return S_OK;
    });
}

HRESULT UpdateCallback::GetStream(uint32_t index, uint32_t* attributes, ISequentialInStream** stream) noexcept
{
    return context_.InCallback([&] {
        const NewItem& item = items_.at(index);
        if (item.info.kind != NPlatform::FileKind::Folder) {
            *stream = MakeObject<InputStream>(context_, item.pathOnDisk).Detach();
            lastStream_ = index;
        }
        return Store(attributes, item.info.attributes);
    });
}

HRESULT UpdateCallback::GetOutStream(uint32_t index, IOutStream** stream) noexcept
{
    return context_.InCallback([&] { return Store(stream, output_.Stream(index).Detach()); });
}

HRESULT UpdateCallback::GetOutputPath(WCHAR* buffer, uint32_t characters) noexcept
{
    return context_.InCallback([&] { return FillPathBuffer(output_.ImagePath(), buffer, characters); });
}

HRESULT UpdateCallback::GetVolumeLabel(WCHAR* buffer, uint32_t characters) noexcept
{
    // The buffer arrives filled with zeros, and a label may fill it to the end.
    options_.label.copy(buffer, characters);
    return S_OK;
}

HRESULT UpdateCallback::GetNewDiskParams(uint64_t* sizeBytes, uint32_t* fsType) noexcept
{
    *sizeBytes = options_.size.value_or(0);
    return Store(fsType, options_.fileSystem);
}

} // namespace NHost
