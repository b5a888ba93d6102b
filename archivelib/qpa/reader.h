// An opened archive.
#pragma once

#include "archivelib/qpa/block.h"
#include "archivelib/qpa/directory.h"
#include "archivelib/qpa/volumes.h"

namespace NArchiveLib::NQpa {

/// For one thread at a time. It throws when memory runs out.
class Reader {
public:
    /// Call it once. Anything but S_OK and `kQpaCommentInvalid` leaves it of no use; beware that the results
    /// of the format, such as `kQpaHeaderInvalid`, are positive.
    HRESULT Open(IInStream& stream, IArchiveOpenCallback* callback);

    const Header& GetHeader() const { return header_; }
    const Volumes& GetVolumes() const { return volumes_; }
    uint64_t StubSize() const { return start_; }
    const std::vector<Item>& Items() const { return items_; }
    const String& Comment() const { return comment_; }
    /// Of the password that a hidden directory was opened with.
    const std::optional<PasswordKey>& DirectoryKey() const { return directoryKey_; }

    /// The key of the password that `callback` tells. No password is the empty one.
    HRESULT AskForKey(IUnknown* callback, std::optional<PasswordKey>& key) const;

    /// A failure is one of the file; what is wrong with the archive goes to `result`. A good `chunk` is valid
    /// until the next call.
    HRESULT ReadChunk(const Item& item, uint64_t number, const OptionalKey& key, ByteView& chunk,
                      NDVModule::ItemResult& result);

private:
    HRESULT FindStart(uint64_t position);
    HRESULT ReadHeader(IArchiveOpenCallback* callback);
    HRESULT ReadDirectoryAndComment(IArchiveOpenCallback* callback);
    HRESULT ReadAt(uint64_t offset, uint64_t size, Bytes& bytes) const;

    Volumes volumes_;
    uint64_t start_ = 0;
    Header header_{};
    std::vector<Item> items_;
    String comment_;
    std::optional<PasswordKey> directoryKey_;
    ChunkDecoder decoder_;
    Bytes block_;
};

} // namespace NArchiveLib::NQpa
