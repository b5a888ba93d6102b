#include "net/url_source.h"

namespace {

bool IsModuleError(HRESULT status)
{
    constexpr uint32_t kModuleErrorByte = 0xE0;
    return static_cast<uint32_t>(status) >> 24 == kModuleErrorByte;
}

} // namespace

HRESULT CUrlSource::UrlSourceOpen(StringView url)
{
    UrlSourceClose();
    if (url.empty())
        return E_INVALIDARG;
    const auto parsed = ParseSourceUrl(url);
    if (!parsed)
        return ERR_NET_URL_NOT_SUPPORT;

    const HRESULT status = parsed->scheme == UrlScheme::Http ? http_.emplace().HttpOpen(*parsed)
                                                             : ftp_.emplace().FtpOpen(*parsed);
    if (Succeeded(status))
        return S_OK;
    UrlSourceClose();
    return IsModuleError(status) ? status : ERR_NET_URL_CONNECT_FALID;
}

void CUrlSource::UrlSourceClose()
{
    http_.reset();
    ftp_.reset();
}

uint64_t CUrlSource::Size() const
{
    return http_ ? http_->Size() : ftp_ ? ftp_->Size() : 0;
}

HRESULT CUrlSource::ReadAt(uint64_t offset, MutableByteView buffer, size_t& done)
{
    done = 0;
    if (http_)
        return http_->HttpReadAt(offset, buffer, done);
    return ftp_ ? ftp_->FtpReadAt(offset, buffer, done) : E_FAIL;
}
