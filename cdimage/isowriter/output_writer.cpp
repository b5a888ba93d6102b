#include "cdimage/isowriter/output_writer.h"

namespace NISO {
namespace {

/// Small enough to stay in the processor's cache between being filled and being written.
constexpr size_t kBatchSize = 256 * KiB;

/// Fills the front of the sector with the next bytes of the stream, and the rest with zeros.
HRESULT FillFromStream(MutableByteView sector, size_t size, ISequentialInStream& stream)
{
    FillWithZeros(sector.subspan(size));
    for (MutableByteView rest = sector.first(size); !rest.empty();) {
        uint32_t read = 0;
        RETURN_IF_FAILED(stream.Read(rest.data(), static_cast<uint32_t>(rest.size()), &read));
        if (read > rest.size())
            return E_FAIL;
        // A file that has shrunk since its size was taken would leave zeros in its place.
        if (read == 0)
            return StatusOf(SystemError::EndOfFile);
        rest = rest.subspan(read);
    }
    return S_OK;
}

} // namespace

IsoOutputWriter::IsoOutputWriter(NPlatform::File file, NDVModule::IDVUpdateCallback& callback)
    : file_(std::move(file)), callback_(callback), batch_(kBatchSize)
{
}

HRESULT IsoOutputWriter::WriteSectors(ByteView data)
{
    for (ByteReader sectors(data); const auto sector = sectors.Take(kCookedSectorSize);) {
        std::ranges::copy(*sector, NextSector().begin());
        RETURN_IF_FAILED(WriteIsoSector());
    }
    return S_OK;
}

HRESULT IsoOutputWriter::CopyItemData(uint32_t itemIndex, uint64_t size)
{
    uint32_t attributes = 0;
    ComPtr<ISequentialInStream> stream;
    RETURN_IF_FAILED(callback_.GetStream(itemIndex, &attributes, stream.Put()));
    if (!stream)
        return E_FAIL;
    for (uint64_t offset = 0; offset < size; offset += kCookedSectorSize) {
        const auto bytes = static_cast<size_t>(std::min<uint64_t>(size - offset, kCookedSectorSize));
        RETURN_IF_FAILED(FillFromStream(NextSector(), bytes, *stream));
        RETURN_IF_FAILED(WriteIsoSector());
    }
    return S_OK;
}

HRESULT IsoOutputWriter::Finish()
{
    RETURN_IF_FAILED(WriteBatch());
    return file_.Close();
}

MutableByteView IsoOutputWriter::NextSector()
{
    return MutableByteView(batch_).subspan(batchUsed_, kCookedSectorSize);
}

/// Takes what has been put into `NextSector`.
HRESULT IsoOutputWriter::WriteIsoSector()
{
    const uint64_t completed = batchOffset_ + batchUsed_ + kCookedSectorSize;
    if (callback_.SetCompleted(&completed) != S_OK)
        return E_ABORT;
    batchUsed_ += kCookedSectorSize;
    return batchUsed_ == batch_.size() ? WriteBatch() : S_OK;
}

HRESULT IsoOutputWriter::WriteBatch()
{
    const ByteView data = ByteView(batch_).first(std::exchange(batchUsed_, 0));
    if (!data.empty())
        RETURN_IF_FAILED(file_.WriteAt(batchOffset_, data));
    batchOffset_ += data.size();
    return S_OK;
}

} // namespace NISO
