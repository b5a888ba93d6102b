// Walks the headers of one volume of a RAR archive of version 5.
#pragma once

#include "archivelib/rar/header_reader.h"
#include "archivelib/rar/rar5_cipher.h"

namespace NRar5 {

/// It leaves the position of the stream alone, so others may use that between its calls. A header that is
/// damaged or cut off is S_FALSE; a wrong password for encrypted headers is ERR_ITEM_PASSWORD, or S_FALSE
/// when the archive has no check value.
class CHeaderReader {
public:
    CHeaderReader(IInStream* stream, NRar::PasswordSource askPassword);

    /// Finds the archive, also behind the stub of a self-extractor, and reads its main header.
    HRESULT Open();

    bool Has(MainFlags flag) const { return (mainFlags_ & flag) != 0; }
    bool HeadersEncrypted() const { return headerEncryption_.has_value(); }
    uint64_t VolumeNumber() const { return volumeNumber_; }

    /// The next file or service header; nothing at the end of the volume.
    HRESULT Next(std::optional<FileHeader>& header);

    /// All the packed data of a header, decrypted: for service headers. The caller limits `packedSize`.
    /// Encrypted data keeps the padding of its last block.
    HRESULT ReadData(const FileHeader& header, Bytes& data);
    /// The keys of an item's encryption record, asking for the password when needed.
    HRESULT KeysFor(const Encryption& encryption, const Keys*& keys);

private:
    HRESULT ReadHeader(Bytes& header);
    HRESULT ReadBytes(uint64_t position, uint64_t size, Bytes& bytes);

    ComPtr<IInStream> stream_;
    uint64_t streamSize_ = 0;
    uint64_t position_ = 0; ///< Of the next header.
    uint64_t mainFlags_ = 0;
    uint64_t volumeNumber_ = 0;
    bool ended_ = false;

    NRar::PasswordSource askPassword_;
    std::optional<std::string> password_; ///< UTF-8; wiped when the reader goes.
    std::optional<Encryption> headerEncryption_;
    struct KeyEntry {
        Salt salt;
        uint8_t kdfPower;
        Keys keys;
    };
    std::vector<KeyEntry> keys_;

public:
    ~CHeaderReader();
};

} // namespace NRar5
