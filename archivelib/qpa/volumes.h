// The file or files that an archive lies in, as one run of bytes.
#pragma once

#include "archivelib/binary_interface.h"

#include <vector>

namespace NArchiveLib::NQpa {

/// For one thread at a time.
class Volumes {
public:
    HRESULT Add(IInStream& stream);
    /// If the first file is "NAME.001", asks for those that follow until all of them hold `size` bytes.
    HRESULT AddFurther(IArchiveOpenCallback* callback, uint64_t size);

    size_t Count() const { return volumes_.size(); }
    uint64_t Size() const { return volumes_.empty() ? 0 : volumes_.back().end; }

    /// Bytes beyond the last volume are `SystemError::EndOfFile`.
    HRESULT ReadExactAt(uint64_t offset, MutableByteView buffer) const;
    /// Bytes beyond the last volume read as zeros.
    HRESULT ReadPaddedAt(uint64_t offset, MutableByteView buffer) const;

private:
    struct Volume {
        ComPtr<IInStream> stream;
        uint64_t start;
        uint64_t end;
    };

    std::vector<Volume> volumes_;
    std::wstring firstName_;
};

} // namespace NArchiveLib::NQpa
