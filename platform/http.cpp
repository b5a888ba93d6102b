// libcurl brings some thirty libraries and 10 ms with it, so it is loaded at the first request. It pushes
// what arrives into a callback; driving it only while the reader waits turns that into a stream.
#include "platform/http.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/library.h"
#include "platform/socket.h"

#include <algorithm>
#include <optional>

#include <curl/curl.h>

namespace NPlatform {
namespace {

using namespace std::chrono;

constexpr long kMostRedirects = 10;
constexpr long kReceiveSize = 128 * KiB;

// Declares a pointer with the type from curl's own header and looks up the function of that name,
// so one line binds one more function.
#define CURL_FUNCTION(name) decltype(curl_##name)* name = Find<decltype(curl_##name)>("curl_" #name)

struct CurlFunctions : FunctionTable {
    CURL_FUNCTION(global_init);
    CURL_FUNCTION(easy_init);
    CURL_FUNCTION(easy_setopt);
    CURL_FUNCTION(easy_getinfo);
    CURL_FUNCTION(easy_header);
    CURL_FUNCTION(easy_cleanup);
    CURL_FUNCTION(multi_init);
    CURL_FUNCTION(multi_add_handle);
    CURL_FUNCTION(multi_perform);
    CURL_FUNCTION(multi_poll);
    CURL_FUNCTION(multi_info_read);
    CURL_FUNCTION(multi_remove_handle);
    CURL_FUNCTION(multi_cleanup);
};

std::optional<CurlFunctions> LoadCurl()
{
    Library library;
    if (Failed(library.Load(u"libcurl.so.4")))
        return std::nullopt;
    // The base takes over the library before the members are initialized, and their initializers
    // look up the functions in it.
    CurlFunctions curl{{std::move(library)}};
    // Completeness comes first, since `global_init` is itself one of the pointers looked up.
    if (!curl.isComplete || curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return std::nullopt;
    // A lookup of a name that was given up on may still be running in it.
    curl.library.LeaveLoaded();
    return curl;
}

/// Nothing when the library is missing or too old.
const std::optional<CurlFunctions>& Curl()
{
    // Loaded once, even when threads race to be first. A failure is remembered too, and not tried
    // again.
    static const std::optional<CurlFunctions> curl = LoadCurl();
    return curl;
}

} // namespace

struct HttpSession::Connections {
    // Keeps connections open between transfers, so a later request to the same server can reuse
    // one. Curl() must hold a value before this is constructed; Get checks that.
    const std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi{Curl()->multi_init(),
                                                                      Curl()->multi_cleanup};
    /// Of the one transfer at a time. Its memory serves one response after another: allocated afresh for
    /// each, megabytes would be mapped and zeroed again for every request of a long read.
    std::vector<uint8_t> body;
};

// One request and its response. curl keeps pointers to this object and to its header list, so it
// must stay at one address; hence no copies, and Get holds it by unique_ptr.
class HttpSession::Transfer {
public:
    // Clearing keeps the buffer's capacity for this response.
    Transfer(CURLM* multi, std::vector<uint8_t>& body) : multi_(multi), body_(body) { body_.clear(); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    // Takes the transfer out of `multi_` before the members, and with them the easy handle, are
    // destroyed.
    ~Transfer() { Curl()->multi_remove_handle(multi_, easy_.get()); }

    HRESULT Start(const HttpRequest& request);
    /// Returns once some of the body is at hand, or no more will come.
    HRESULT WaitForBody();
    size_t TakeBody(MutableByteView buffer);

    CURL* Easy() const { return easy_.get(); }

    template <class Number>
    Number Info(CURLINFO what) const
    {
        // curl writes through the pointer by the type that `what` implies, so `Number` must match:
        // long for the response code, curl_off_t for the file time.
        Number value = 0;
        Curl()->easy_getinfo(easy_.get(), what, &value);
        return value;
    }

private:
    static size_t OnBody(char* data, size_t, size_t size, void* self) noexcept;
    void ListHeaders(const std::vector<std::string>& lines);
    HRESULT Advance();
    HRESULT StatusOfResult(CURLcode result) const;

    CURLM* const multi_;
    std::vector<std::string> headerLines_;
    // curl does not copy this list. It is declared before `easy_`, so it is destroyed after it;
    // its nodes point into `headerLines_`.
    std::vector<curl_slist> headerList_;
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy_{Curl()->easy_init(),
                                                                    Curl()->easy_cleanup};
    std::vector<uint8_t>& body_; ///< What the last receive brought.
    // How much of `body_` the reader has had; at most its size.
    size_t bodyTaken_ = 0;
    std::optional<HRESULT> outcome_; ///< Set when the transfer is over.
};

HRESULT HttpSession::Transfer::Start(const HttpRequest& request)
{
    if (!multi_ || !easy_)
        return E_OUTOFMEMORY;
    ListHeaders(request.headers);
    // easy_setopt is variadic and converts nothing, so numbers have to be passed as long, hence 1L
    // and long{}.
    const auto set = [&](CURLoption option, auto value) {
        return Curl()->easy_setopt(easy_.get(), option, value) == CURLE_OK;
    };
    // The chain stops at the first option that this libcurl refuses, and the request then fails.
    const bool isReady =
        set(CURLOPT_URL, request.url.c_str()) && set(CURLOPT_USERAGENT, request.userAgent.c_str()) &&
        set(CURLOPT_HTTPHEADER, headerList_.data()) && set(CURLOPT_PROTOCOLS_STR, "http,https") &&
        set(CURLOPT_FOLLOWLOCATION, 1L) && set(CURLOPT_MAXREDIRS, kMostRedirects) &&
        // With HTTP/2, an abandoned response would go on filling the connection.
        set(CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1}) && set(CURLOPT_NOSIGNAL, 1L) &&
        set(CURLOPT_FILETIME, 1L) && set(CURLOPT_BUFFERSIZE, kReceiveSize) &&
        set(CURLOPT_WRITEFUNCTION, &OnBody) && set(CURLOPT_WRITEDATA, this);
    // Adding it sends nothing yet; the transfer moves only when Advance runs.
    return isReady && Curl()->multi_add_handle(multi_, easy_.get()) == CURLM_OK ? S_OK : E_FAIL;
}

void HttpSession::Transfer::ListHeaders(const std::vector<std::string>& lines)
{
    headerLines_ = lines;
    for (std::string& line : headerLines_)
        headerList_.push_back({line.data(), nullptr});
    // Linked only after the last push_back, since growth moves the nodes. Three lines give 0 to 1
    // to 2, and the last keeps its null.
    for (size_t index = 1; index < headerList_.size(); ++index)
        headerList_[index - 1].next = &headerList_[index];
}

// The unnamed parameter is the element size, which curl fixes at 1. May run several times within
// one Advance, so it appends.
size_t HttpSession::Transfer::OnBody(char* data, size_t, size_t size, void* self) noexcept
{
    std::vector<uint8_t>& body = static_cast<Transfer*>(self)->body_;
    const HRESULT status = Guarded([&] {
        const auto* bytes = reinterpret_cast<const uint8_t*>(data);
        body.insert(body.end(), bytes, bytes + size);
        return S_OK;
    });
    // Returning less than `size` makes curl stop with CURLE_WRITE_ERROR, which StatusOfResult
    // reports as E_OUTOFMEMORY. No exception may pass through curl's C code.
    return Succeeded(status) ? size : 0;
}

HRESULT HttpSession::Transfer::WaitForBody()
{
    // While unread bytes remain, curl is not driven, so a slow reader does not make the buffer
    // grow.
    if (bodyTaken_ < body_.size())
        return S_OK;
    body_.clear();
    bodyTaken_ = 0;

    // Each wait gets the full timeout; it does not limit the transfer as a whole.
    const auto deadline = steady_clock::now() + NetworkTimeout();
    while (!outcome_) {
        RETURN_IF_FAILED(Advance());
        // Asked before the outcome, so bytes that arrive together with the end or an error are
        // delivered first. The next call that finds them taken reports the outcome.
        if (!body_.empty())
            return S_OK;
        if (outcome_)
            break;
        // Rounded up: with 0.4 ms left, poll waits 1 ms rather than spinning with 0.
        const auto left = ceil<milliseconds>(deadline - steady_clock::now());
        if (left <= 0ms)
            return StatusOf(SystemError::TimedOut);
        if (Curl()->multi_poll(multi_, nullptr, 0, static_cast<int>(left.count()), nullptr) != CURLM_OK)
            return E_FAIL;
    }
    // S_OK with an empty body means the end, and further calls repeat it.
    return *outcome_;
}

/// Does what can be done without waiting.
HRESULT HttpSession::Transfer::Advance()
{
    int count = 0;
    if (Curl()->multi_perform(multi_, &count) != CURLM_OK)
        return E_FAIL;
    // With one transfer at a time, one message is all there can be, and it says that the transfer
    // is over. `count` is merely reused here for the messages left.
    if (const CURLMsg* end = Curl()->multi_info_read(multi_, &count))
        outcome_ = StatusOfResult(end->data.result);
    return S_OK;
}

HRESULT HttpSession::Transfer::StatusOfResult(CURLcode result) const
{
    switch (result) {
    case CURLE_OK:
    // A response cut short of its announced length ends like a complete one; only counting the
    // bytes tells them apart.
    case CURLE_PARTIAL_FILE: return S_OK;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return StatusOf(SystemError::HostNotFound);
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return HResultFromErrorNumber(static_cast<int>(Info<long>(CURLINFO_OS_ERRNO)));
    case CURLE_GOT_NOTHING: return StatusOf(SystemError::ConnectionReset);
    case CURLE_OPERATION_TIMEDOUT: return StatusOf(SystemError::TimedOut);
    case CURLE_OUT_OF_MEMORY:
    case CURLE_WRITE_ERROR: return E_OUTOFMEMORY;
    default: return E_FAIL;
    }
}

size_t HttpSession::Transfer::TakeBody(MutableByteView buffer)
{
    // With 100 bytes at hand and a buffer of 60, two calls give 60 and 40; then WaitForBody
    // fetches more.
    const size_t size = std::min(buffer.size(), body_.size() - bodyTaken_);
    std::copy_n(body_.data() + bodyTaken_, size, buffer.data());
    bodyTaken_ += size;
    return size;
}

HttpSession::HttpSession() = default;
HttpSession::~HttpSession() = default;

HRESULT HttpSession::Get(const HttpRequest& request)
{
    // The old transfer must go first: it shares the connections and the body buffer with the new
    // one.
    Abandon();
    if (!Curl())
        return StatusOf(SystemError::ModuleNotFound);
    if (!connections_)
        connections_ = std::make_unique<Connections>();

    auto transfer = std::make_unique<Transfer>(connections_->multi.get(), connections_->body);
    RETURN_IF_FAILED(transfer->Start(request));
    // Once this succeeds, the status and headers of the final response can be asked for. On
    // failure `transfer_` stays empty, so the other methods, which use it unchecked, need a
    // successful Get.
    RETURN_IF_FAILED(transfer->WaitForBody());
    transfer_ = std::move(transfer);
    return S_OK;
}

void HttpSession::Abandon()
{
    // May cut a response off midway. `connections_` stays for the next request.
    transfer_.reset();
}

uint32_t HttpSession::StatusCode() const
{
    return static_cast<uint32_t>(transfer_->Info<long>(CURLINFO_RESPONSE_CODE));
}

std::string HttpSession::Header(const char* name) const
{
    constexpr int kAfterAllRedirects = -1;
    curl_header* header = nullptr;
    const CURLHcode result =
        Curl()->easy_header(transfer_->Easy(), name, 0, CURLH_HEADER, kAfterAllRedirects, &header);
    // A header that is missing gives an empty string, not an error.
    return result == CURLHE_OK ? header->value : "";
}

FILETIME HttpSession::LastModified() const
{
    const auto seconds = transfer_->Info<curl_off_t>(CURLINFO_FILETIME_T);
    // curl gives -1 when the server sent no usable time, which becomes a zero FILETIME.
    return seconds < 0 ? FILETIME{} : FromUnixTime({seconds, 0});
}

// S_OK with `done` at 0 marks the end of the body, provided the buffer is not empty. It may bring
// less than the buffer holds before that.
HRESULT HttpSession::Read(MutableByteView buffer, size_t& done)
{
    done = 0;
    RETURN_IF_FAILED(transfer_->WaitForBody());
    done = transfer_->TakeBody(buffer);
    return S_OK;
}

} // namespace NPlatform
