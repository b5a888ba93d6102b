/*
 * Joins streams into one run of bytes, in which each volume starts where the one before it ends.
 * Further volumes are opened by counting up the number in the first one's name, and reads pass
 * from one volume to the next as needed.
 */
#include "archivelib/qpa/volumes.h"

#include "frame/bytes.h"
#include "frame/stream_io.h"

namespace NArchiveLib::NQpa {
namespace {

constexpr std::wstring_view kFirstExtension = L".001";
constexpr size_t kLeastDigits = kFirstExtension.size() - 1;

// Number 12 turns "NAME.001" into "NAME.012", and 1000 gives "NAME.1000". The name must end in the
// three digits that are cut off.
std::wstring VolumeName(std::wstring_view firstName, size_t number)
{
    std::wstring digits = std::to_wstring(number);
    digits.insert(0, kLeastDigits - std::min(digits.size(), kLeastDigits), L'0');
    return std::wstring(firstName.substr(0, firstName.size() - kLeastDigits)) + digits;
}

} // namespace

HRESULT Volumes::Add(IInStream& stream)
{
    uint64_t size = 0;
    RETURN_IF_FAILED(GetStreamSize(stream, size));
    volumes_.push_back({&stream, Size(), Size() + size});
    return S_OK;
}

HRESULT Volumes::AddFurther(IArchiveOpenCallback* callback, uint64_t size)
{
    const auto files = TryQuery<IArchiveOpenVolumeCallback>(callback);
    if (!files || Size() >= size)
        return S_OK;
    // Once a volume has been asked for, the callback tells the name of that.
    if (Count() == 1) {
        PropVariant name;
        RETURN_IF_FAILED(files->GetProperty(kpidName, name.Put()));
        firstName_ = name.Text().value_or(L"");
    }
    while (Size() < size && firstName_.ends_with(kFirstExtension)) {
        ComPtr<IInStream> next;
        const HRESULT status = files->GetStream(VolumeName(firstName_, Count() + 1).c_str(), next.Put());
        // S_FALSE counts as success, so a missing volume has to be turned into an error here.
        RETURN_IF_FAILED(status == S_FALSE ? StatusOf(SystemError::FileNotFound) : status);
        RETURN_IF_FAILED(next ? Add(*next) : E_FAIL);
    }
    return S_OK;
}

HRESULT Volumes::ReadExactAt(uint64_t offset, MutableByteView buffer) const
{
    while (!buffer.empty()) {
        // Finds the first volume that ends beyond the offset. With ends at 100 and 150, offset 100
        // belongs to the second; empty volumes are passed over.
        const auto volume = std::ranges::upper_bound(volumes_, offset, {}, &Volume::end);
        if (volume == volumes_.end())
            return StatusOf(SystemError::EndOfFile);
        const size_t size = std::min(buffer.size(), volume->end - offset);
        RETURN_IF_FAILED(::ReadExactAt(*volume->stream, offset - volume->start, buffer.first(size)));
        offset += size;
        buffer = buffer.subspan(size);
    }
    return S_OK;
}

HRESULT Volumes::ReadPaddedAt(uint64_t offset, MutableByteView buffer) const
{
    FillWithZeros(buffer);
    // The inner minimum keeps the subtraction from wrapping when the offset lies past the end. Of
    // 10 bytes, a read of 4 at offset 8 gets 2 and leaves 2 zeros.
    return ReadExactAt(offset, buffer.first(std::min(buffer.size(), Size() - std::min(offset, Size()))));
}

} // namespace NArchiveLib::NQpa
