// The client that a URL calls for.
#pragma once

#include "net/ftp_client.h"
#include "net/http_client.h"

/// For one thread at a time.
class CUrlSource {
public:
    /// Every failure other than E_INVALIDARG is one of the ERR_NET_* statuses.
    HRESULT UrlSourceOpen(StringView url);
    void UrlSourceClose();

    /// 0 unless it is open.
    uint64_t Size() const;
    /// Fills the buffer unless the file or the server's answer ends first.
    HRESULT ReadAt(uint64_t offset, MutableByteView buffer, size_t& done);

private:
    std::optional<CHttpClient> http_;
    std::optional<CFtpClient> ftp_;
};
