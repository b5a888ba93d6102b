// An HTTP response that is read piece by piece, on the caller's thread.
#pragma once

#include "tarvolo/status.h"
#include "tarvolo/types.h"

#include <memory>
#include <vector>

namespace NPlatform {

struct HttpRequest {
    std::string url;
    std::string userAgent;
    /// Whole lines, without their line ends.
    std::vector<std::string> headers;
};

/// Holds at most one response, and keeps the connection between requests where it can. It follows redirects
/// to http and https only, and uses the proxy that the environment names. Each wait is limited by
/// `NetworkTimeout`. For one thread at a time.
class HttpSession {
public:
    HttpSession();
    ~HttpSession();

    /// Abandons the response, sends a GET and waits until the body of the new one begins. An answer of any
    /// status code is a success.
    HRESULT Get(const HttpRequest& request);
    void Abandon();

    // The rest needs a response.

    uint32_t StatusCode() const;
    /// Empty when the response has no such header.
    std::string Header(const char* name) const;
    /// Zero when the response does not tell.
    FILETIME LastModified() const;

    /// Waits for at least one byte; `done` is 0 once the body has ended, even if too early.
    HRESULT Read(MutableByteView buffer, size_t& done);

private:
    struct Connections;
    class Transfer;

    std::unique_ptr<Connections> connections_;
    std::unique_ptr<Transfer> transfer_;
};

} // namespace NPlatform
