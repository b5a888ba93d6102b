#pragma once

#include "frame/bytes.h"
#include "platform/file.h"
#include "tarvolo/callbacks.h"

namespace NISO {

/// Writes an image from its first sector to its last, in batches, and tells the host of every sector. Any
/// answer to that but S_OK ends the writing with E_ABORT.
class IsoOutputWriter {
public:
    IsoOutputWriter(NPlatform::File file, NDVModule::IDVUpdateCallback& callback);

    /// The data is a whole number of sectors.
    HRESULT WriteSectors(ByteView data);
    /// Copies the first `size` bytes of the item's stream, which must have that many, into whole sectors.
    HRESULT CopyItemData(uint32_t itemIndex, uint64_t size);
    /// Writes what is still held back, and closes the file.
    HRESULT Finish();

private:
    MutableByteView NextSector();
    HRESULT WriteIsoSector();
    HRESULT WriteBatch();

    NPlatform::File file_;
    NDVModule::IDVUpdateCallback& callback_;
    Bytes batch_;
    uint64_t batchOffset_ = 0;
    size_t batchUsed_ = 0;
};

} // namespace NISO
