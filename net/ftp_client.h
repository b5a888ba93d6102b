// A remote file over FTP. A read that does not continue the running transfer starts a new one, on a passive
// data connection, with REST and RETR. A control connection that is lost or out of step is made anew.
#pragma once

#include "net/ftp_reply.h"
#include "net/url.h"
#include "platform/socket.h"

/// For one thread at a time.
class CFtpClient {
public:
    HRESULT FtpOpen(const SourceUrl& url);
    /// Fills the buffer unless the file or the transfer ends first. A file that the server does not give is
    /// ERR_NET_FILE_NOT_FOUND; a transfer that it refuses otherwise is ERR_NET_URL_CONNECT_FALID.
    HRESULT FtpReadAt(uint64_t offset, MutableByteView buffer, size_t& done);

    uint64_t Size() const { return size_; }
    FILETIME LastModified() const { return lastWriteTime_; }

private:
    HRESULT FtpConnect();
    HRESULT FtpLogin();
    HRESULT SendPassword();
    HRESULT FtpQuerySize();
    HRESULT FtpProbeResume();
    void FtpDestroy();

    HRESULT StartTransfer(uint64_t offset);
    void FtpNoteTransferComplete();
    HRESULT FtpSendTypeBinary();
    HRESULT FtpSendRest(uint64_t offset);
    HRESULT FtpOpenPassiveData();
    HRESULT FtpSendRetr();
    HRESULT Unexpected(HRESULT status = ERR_NET_URL_CONNECT_FALID);

    HRESULT Ask(std::string_view verb, std::string_view argument = {});
    HRESULT FtpReadReply();
    HRESULT ReceiveReply();

    std::string host_;
    uint16_t port_ = 0;
    std::string user_;
    SecretText<char> password_;
    std::string path_;
    uint64_t size_ = 0;
    FILETIME lastWriteTime_{};

    NPlatform::Socket control_;
    FtpReplyParser replies_;
    FtpReply reply_; ///< The last one.
    NPlatform::Socket data_;
    /// Of the next byte of the running transfer, whose final reply is still to be read.
    std::optional<uint64_t> position_;
};
