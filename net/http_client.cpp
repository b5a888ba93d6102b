#include "net/http_client.h"

#include "net/text_reader.h"
#include "platform/text.h"

#include <locale>

namespace {

constexpr uint32_t kOk = 200;
constexpr uint32_t kPartialContent = 206;
constexpr uint32_t kNotFound = 404;
/// Reads in order ask for ranges that double up to this, so that a long read costs few requests, while a jump
/// elsewhere drops less than this of the response that it abandons.
constexpr uint64_t kLongestRange = 64 * MiB;

} // namespace

std::optional<ContentRange> ParseContentRange(std::string_view value)
{
    // Some servers write the '=' of the request here too.
    if (!NPlatform::StartsWithNoCase(value, "bytes ") && !NPlatform::StartsWithNoCase(value, "bytes="))
        return std::nullopt;
    TextReader text(value.substr(value.find_first_of(" =") + 1));
    ContentRange range{};
    const bool isWhole = text.TakeNumber(range.first) && text.Take("-") && text.TakeNumber(range.last) &&
                         text.Take("/") && text.TakeNumber(range.total) && text.AtEnd();
    return isWhole && range.first <= range.last && range.last < range.total ? std::optional(range)
                                                                            : std::nullopt;
}

HRESULT CHttpClient::HttpOpen(const SourceUrl& url)
{
    // No name holds these, and in a URL they would make a part of it pass for the host.
    if (url.host.find_first_of(u"@?#") != String::npos)
        return StatusOf(SystemError::HostNotFound);
    host_ = EscapeForHttp(url.host);
    url_ = "http://" + host_ + ":" + std::to_string(url.port) + "/" + EscapeForHttp(url.path);
    referer_ = EscapeForHttp(url.folder);

    RETURN_IF_FAILED(HttpReplaceRequest({"Referer: " + referer_, "Accept:*/*", "Range: bytes=0-0"}));
    RETURN_IF_FAILED(HttpCheckStatus());
    return HttpQuerySizeAndTime();
}

HRESULT CHttpClient::HttpReplaceRequest(std::vector<std::string> headers)
{
    HttpClose();
    return session_.Get({.url = url_, .userAgent = "Net (Tarvolo)", .headers = std::move(headers)});
}

HRESULT CHttpClient::HttpCheckStatus() const
{
    switch (session_.StatusCode()) {
    case kPartialContent: return S_OK;
    case kOk: return ERR_NET_SERVER_NOT_SUPPORT;
    case kNotFound: return ERR_NET_FILE_NOT_FOUND;
    default: return ERR_NET_URL_NOT_SUPPORT;
    }
}

HRESULT CHttpClient::HttpQuerySizeAndTime()
{
    const std::string range = session_.Header("Content-Range");
    const auto isAlphanumeric = [](char letter) { return std::isalnum(letter, std::locale::classic()); };
    const std::string_view length(std::find_if_not(range.rbegin(), range.rend(), isAlphanumeric).base(),
                                  range.end());
    if (!TextReader(length).TakeNumber(totalSize_) || totalSize_ == 0)
        return ERR_NET_GET_FILE_SIZE_FAILD;
    lastModified_ = session_.LastModified();
    return S_OK;
}

HRESULT CHttpClient::HttpReadAt(uint64_t offset, MutableByteView buffer, size_t& done)
{
    for (done = 0; done < buffer.size() && offset + done < totalSize_;) {
        size_t count = 0;
        const HRESULT status = ReadPiece(offset + done, buffer.subspan(done), count);
        if (Failed(status) || count == 0) {
            HttpClose();
            return status;
        }
        done += count;
    }
    return S_OK;
}

HRESULT CHttpClient::ReadPiece(uint64_t offset, MutableByteView buffer, size_t& done)
{
    RETURN_IF_FAILED(HttpSeek(offset, buffer.size()));
    RETURN_IF_FAILED(session_.Read(buffer.first(std::min(buffer.size(), responseEnd_ - position_)), done));
    position_ += done;
    return S_OK;
}

HRESULT CHttpClient::HttpSeek(uint64_t offset, uint64_t wanted)
{
    if (offset == position_ && position_ < responseEnd_)
        return S_OK;
    const uint64_t length =
        std::max(wanted, offset == rangeEnd_ ? std::min(2 * rangeLength_, kLongestRange) : uint64_t{0});
    // The size is the server's word, and may lie so near the top of the numbers that the sum would wrap.
    const uint64_t end = offset + std::min(length, totalSize_ - offset);
    const std::string range = std::to_string(offset) + "-" + std::to_string(end - 1);
    RETURN_IF_FAILED(
        HttpReplaceRequest({"Host:" + host_, "Accept:*/*", "Connection:Keep-Alive", "Pragma: no-cache",
                            "Referer: " + referer_, "Range: bytes=" + range}));
    RETURN_IF_FAILED(HttpCheckStatus());
    RETURN_IF_FAILED(AcceptRange(offset));
    rangeEnd_ = responseEnd_;
    rangeLength_ = length;
    return S_OK;
}

/// A server may send less than was asked for, but nothing else: whatever is accepted here gets cached.
HRESULT CHttpClient::AcceptRange(uint64_t offset)
{
    const auto range = ParseContentRange(session_.Header("Content-Range"));
    if (!range || range->first != offset || range->total != totalSize_)
        return ERR_NET_SERVER_NOT_SUPPORT;
    const uint64_t end = range->last + 1;
    if (uint64_t length = 0;
        TextReader(session_.Header("Content-Length")).TakeNumber(length) && length != end - offset)
        return ERR_NET_SERVER_NOT_SUPPORT;
    position_ = offset;
    responseEnd_ = end;
    return S_OK;
}

void CHttpClient::HttpClose()
{
    session_.Abandon();
    responseEnd_ = position_;
}
