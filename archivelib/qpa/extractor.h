// Extracting and testing items, whole or from the window that a mounted archive's read asks for.
#pragma once

#include "archivelib/item_window.h"
#include "archivelib/qpa/reader.h"

namespace NArchiveLib::NQpa {

/// Serves one call of `Extract`. It asks for a password at most once, and only when none that has opened
/// something before fits. It throws when memory runs out.
class Extractor {
public:
    Extractor(Reader& reader, std::vector<PasswordKey>& provenKeys, IArchiveExtractCallback& callback)
        : reader_(reader), provenKeys_(provenKeys), callback_(callback)
    {
    }

    HRESULT Extract(std::span<const uint32_t> indices, AskMode mode);

private:
    HRESULT ExtractItem(uint32_t index, AskMode mode);
    HRESULT FindKey(const Item& item, OptionalKey& key);
    HRESULT Decode(const Item& item, ISequentialOutStream* out, NDVModule::ItemResult& result);
    HRESULT WriteWhole(const Item& item, ISequentialOutStream* out, const ChunkSource& source);

    Reader& reader_;
    std::vector<PasswordKey>& provenKeys_;
    IArchiveExtractCallback& callback_;
    std::optional<PasswordKey> askedKey_;
    uint64_t completed_ = 0; ///< Before the current item.
};

} // namespace NArchiveLib::NQpa
