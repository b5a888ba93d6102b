// Walks the headers of one volume of a RAR archive of versions 1.5 to 4.
#pragma once

#include "archivelib/rar/rar_cipher.h"
#include "frame/bytes.h"
#include "tarvolo/streams.h"

#include <functional>

namespace NRar {

/// The header of an item, of the part of an item that lies in this volume, or of a sub-block.
struct FileHeader {
    bool isSubBlock = false;
    uint16_t flags = 0;
    uint8_t version = 0;
    uint8_t method = 0;
    uint32_t crc = 0;
    uint32_t attributes = 0;
    uint64_t size = 0;         ///< Of the whole item.
    uint64_t packedSize = 0;   ///< Of this part, as the header claims it: the volume may be cut off.
    uint64_t dataPosition = 0; ///< From the start of the stream.
    std::string name;          ///< The bytes of the field.
    Bytes salt;

    bool Has(FileFlags flag) const { return (flags & flag) == flag; }
    bool IsStored() const { return method == kMethodStored; }
};

/// Asked once by a reader, when it first meets something encrypted. Its failure is the reader's.
using PasswordSource = std::function<HRESULT(SecretText<WCHAR>& password)>;

/// It leaves the position of the stream alone, so others may use that between its calls. A header that is
/// damaged or cut off, which is also how a wrong password shows, is S_FALSE.
class CHeaderReader {
public:
    CHeaderReader(IInStream* stream, PasswordSource askPassword);

    /// Finds the archive, also behind the stub of a self-extractor, and reads its main header.
    HRESULT Open();

    bool Has(MainFlags flag) const { return (mainFlags_ & flag) != 0; }
    /// With `kMainHasOldComment`: the whole block of that comment.
    HRESULT ReadOldCommentBlock(Bytes& block);

    /// The next file header or sub-block; nothing at the end of the volume.
    HRESULT Next(std::optional<FileHeader>& header);

    /// All the packed data of a header, decrypted: for sub-blocks. The caller limits `packedSize`.
    HRESULT ReadData(const FileHeader& header, Bytes& data);

private:
    HRESULT ReadMainHeader(uint64_t position);
    HRESULT ReadHeader(Bytes& header);
    HRESULT ReadBytes(uint64_t position, size_t size, bool encrypted, Bytes& bytes);
    HRESULT UseSalt(ByteView salt);

    ComPtr<IInStream> stream_;
    uint64_t streamSize_ = 0;
    uint64_t position_ = 0; ///< Of the next header.
    uint16_t mainFlags_ = 0;
    uint64_t mainPosition_ = 0;

    PasswordSource askPassword_;
    std::optional<SecretText<WCHAR>> password_;
    std::optional<Bytes> keySalt_;
    Wiped<CipherKey> key_;
};

} // namespace NRar
