// A new password enciphers the same master key, so sector 0 is all that changes.

#include "diskimage/dvt/dvt_image.h"
#include "frame/bytes.h"

namespace NDVT {

// Only opens and checks the file; the header read here is dropped, and ChangePassword, which needs
// the open file, reads it again.
HRESULT CDVTImage::OpenForPasswordChange(const WCHAR* path) noexcept
{
    if (ViewOf(path).empty())
        return E_INVALIDARG;
    return Guarded([&] {
        // Drops any layout in use, so from here on sector reads and writes fail.
        CloseFile();
        RETURN_IF_FAILED(file_.Open(path, NPlatform::OpenMode::ReadWrite, NPlatform::Buffering::Unbuffered));
        uint64_t fileSize = 0;
        RETURN_IF_FAILED(file_.GetSize(fileSize));
        if (fileSize % kDiskSectorSize != 0)
            return ERR_NOT_THIS_FORMAT;
        DvtHeader header;
        return DvtReadHeaderForChange(header);
    });
}

HRESULT CDVTImage::ChangePassword(const WCHAR* oldPassword, const WCHAR* newPassword) noexcept
{
    if (ViewOf(newPassword).empty())
        return E_INVALIDARG;
    if (!file_.IsOpen())
        return E_FAIL;
    return Guarded([&] {
        // Kept as it was stored, still enciphered, so that ReplaceHeader can write it back byte
        // for byte.
        DvtHeader old;
        RETURN_IF_FAILED(DvtReadHeaderForChange(old));
        Wiped<DvtHeader> changed = old;
        // A wrong old password ends here, before anything is written.
        RETURN_IF_FAILED(DecipherHeader(changed, ViewOf(oldPassword)));
        NCrypto::RandomPool pool;
        RETURN_IF_FAILED(EncipherHeader(changed, newPassword, pool));
        // Comes last, because the CRC covers the enciphered bytes and the new salt.
        changed.crc = HeaderCrc(changed);
        return ReplaceHeader(old, changed);
    });
}

HRESULT CDVTImage::DvtReadHeaderForChange(DvtHeader& header)
{
    const std::scoped_lock lock(lock_);
    RETURN_IF_FAILED(ReadPaddedAt(file_, 0, MutableBytesOf(header)));
    if (header.magic != kDvtMagic)
        return ERR_NOT_THIS_FORMAT;
    // Versions 0 and 1 end here too, as IsEncrypted asks for version 2.
    if (!header.IsEncrypted())
        return ERR_DVT_CHANGE_PASSWORD_NOT_SUPPORT;
    return header.crc == HeaderCrc(header) ? S_OK : ERR_DVT_HEADER_INVALID;
}

HRESULT CDVTImage::ReplaceHeader(const DvtHeader& old, const DvtHeader& changed)
{
    const std::scoped_lock lock(lock_);
    const auto store = [&](const DvtHeader& header) {
        RETURN_IF_FAILED(WriteAt(file_, 0, BytesOf(header)));
        // Flushed before success is reported, so that the new password is not confirmed while the
        // header may still be in a cache.
        return file_.Flush();
    };
    const HRESULT status = store(changed);
    // A user who is told of a failure keeps the old password, so it has to be the one that works.
    if (Failed(status))
        std::ignore = store(old);
    return status;
}

} // namespace NDVT
