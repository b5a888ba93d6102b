// A remote file over HTTP. A request for its first byte tells whether the server serves ranges, and the size.
// Every later request asks for the range that the read needs, so that the server sends nothing that is not
// read and the connection is free again when the read is done. Reads that go on in order ask for twice as
// much each time, and read each response for as long as they follow each other.
#pragma once

#include "net/url.h"
#include "platform/http.h"

/// The value of a Content-Range header.
struct ContentRange {
    uint64_t first;
    uint64_t last;
    uint64_t total;
};

/// Nothing unless it reads "bytes FIRST-LAST/TOTAL", in ascending order.
std::optional<ContentRange> ParseContentRange(std::string_view value);

/// For one thread at a time.
class CHttpClient {
public:
    HRESULT HttpOpen(const SourceUrl& url);
    /// Fills the buffer unless the file or the response ends first.
    HRESULT HttpReadAt(uint64_t offset, MutableByteView buffer, size_t& done);

    uint64_t Size() const { return totalSize_; }
    FILETIME LastModified() const { return lastModified_; }

private:
    HRESULT HttpReplaceRequest(std::vector<std::string> headers);
    HRESULT HttpCheckStatus() const;
    HRESULT HttpQuerySizeAndTime();
    HRESULT HttpSeek(uint64_t offset, uint64_t wanted);
    HRESULT AcceptRange(uint64_t offset);
    HRESULT ReadPiece(uint64_t offset, MutableByteView buffer, size_t& done);
    void HttpClose();

    NPlatform::HttpSession session_;
    std::string url_;
    std::string host_;
    std::string referer_;
    /// The response delivers the bytes between these offsets next. Equal when it is of no more use.
    uint64_t position_ = 0;
    uint64_t responseEnd_ = 0;
    /// Where the response to the last request ended, or ends, and how much that request asked for.
    uint64_t rangeEnd_ = 0;
    uint64_t rangeLength_ = 0;
    uint64_t totalSize_ = 0;
    FILETIME lastModified_{};
};
