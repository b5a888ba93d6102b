#include "archive/update_callback.h"

#include "archive/framework/conversion.h"
#include "archive/out_streams.h"
#include "frame/stream_io.h"

using namespace NDVModule;

namespace NDV7Z {
namespace {

/// The data of one new item.
class C7ZFileStream final : public LibraryObject<IInStream, IStreamGetSize> {
public:
    C7ZFileStream(IInStream& stream, uint64_t size) : stream_(&stream), size_(size) {}

    HRESULT Read(void* data, uint32_t size, uint32_t* done) noexcept override
    {
        return stream_->Read(data, size, done);
    }

    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* position) noexcept override
    {
        return stream_->Seek(offset, origin, position);
    }

    HRESULT GetSize(uint64_t* size) noexcept override
    {
        *size = size_;
        return S_OK;
    }

private:
    const ComPtr<IInStream> stream_;
    const uint64_t size_;
};

} // namespace

HRESULT GetHostOutStream(IDVUpdateCallback& host, uint32_t index, ComPtr<IOutStream>& stream)
{
    ComPtr<IOutStream> own;
    RETURN_IF_FAILED(host.GetOutStream(index, own.Put()));
    if (!own)
        return E_FAIL;
    stream = MakeObject<C7ZOutFileStream>(*own);
    return S_OK;
}

HRESULT C7ZArchiveUpdate::SetCompleted(const uint64_t* completed) noexcept
{
    return completed ? host_->SetCompleted(completed) : E_INVALIDARG;
}

HRESULT C7ZArchiveUpdate::GetUpdateItemInfo(uint32_t index, int32_t* newData, int32_t* newProperties,
                                            uint32_t* indexInArchive) noexcept
{
    RETURN_IF_FAILED(host_->GetUpdateItemInfo(index, newData, newProperties, indexInArchive));
    // The library would take the index on trust.
    const bool isKnown =
        !indexInArchive || *indexInArchive == kNotInArchive || *indexInArchive < oldItemCount_;
    return isKnown ? S_OK : E_INVALIDARG;
}

HRESULT C7ZArchiveUpdate::GetProperty(uint32_t index, PROPID id, NSevenZip::PROPVARIANT* value) noexcept
{
    return Guarded([&] {
        PropVariant own;
        RETURN_IF_FAILED(host_->GetProperty(index, id, own.Put()));
        return Answer(value, NFramework::ToLibraryValue(own, id));
    });
}

HRESULT C7ZArchiveUpdate::GetStream(uint32_t index, ISequentialInStream** out) noexcept
{
    *out = nullptr;
    uint32_t attributes = 0;
    ComPtr<ISequentialInStream> stream;
    RETURN_IF_FAILED(host_->GetStream(index, &attributes, stream.Put()));
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return S_OK;
    if (!stream)
        return S_FALSE;

    PropVariant size;
    RETURN_IF_FAILED(host_->GetProperty(index, kpidSize, size.Put()));
    return Guarded([&] {
        const uint64_t bytes = size.vt == VT_UI4 ? size.ulVal : size.uhVal;
        *out = MakeObject<C7ZFileStream>(static_cast<IInStream&>(*stream), bytes).Detach();
        return S_OK;
    });
}

HRESULT C7ZArchiveUpdate::SetOperationResult(int32_t result) noexcept
{
    return host_->SetOperationResult(HRESULT{result});
}

HRESULT C7ZArchiveUpdate::GetVolumeSize(uint32_t index, uint64_t* size) noexcept
{
    return kind_ == ArchiveKind::Qpa ? host_->GetVolumeSize(index, size) : S_OK;
}

HRESULT C7ZArchiveUpdate::GetVolumeStream(uint32_t index, ISequentialOutStream** out) noexcept
{
    *out = nullptr;
    if (kind_ != ArchiveKind::Qpa)
        return S_OK;
    return Guarded([&] {
        ComPtr<IOutStream> stream;
        RETURN_IF_FAILED(GetHostOutStream(*host_, index, stream));
        // A stream that cannot seek is taken to be at its start.
        if (index <= 1)
            std::ignore = SeekTo(*stream, 0);
        *out = stream.Detach();
        return S_OK;
    });
}

HRESULT C7ZArchiveUpdate::CryptoGetTextPassword2(int32_t* defined, NSevenZip::BSTR* password) noexcept
{
    return NFramework::RelayPassword(
        password, [&](BSTR* text) { return host_->GetPasswordInfo(defined, nullptr, text); });
}

HRESULT C7ZArchiveUpdate::QueryUpdateValue(uint32_t value, uint32_t* out) noexcept
{
    return host_->QueryUpdateValue(value, out);
}

uint32_t C7ZArchiveUpdate::QueryOptionFlag() noexcept
{
    const auto options = TryQuery<IDVImageOptions>(host_.Get());
    return options && options->GetOptionFlag() == S_OK;
}

HRESULT C7ZArchiveUpdate::SetRatioInfo(const uint64_t* inSize, const uint64_t* outSize) noexcept
{
    return inSize && outSize ? host_->SetRatioInfo(*inSize, *outSize) : S_OK;
}

} // namespace NDV7Z
