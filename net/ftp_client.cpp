#include "net/ftp_client.h"

#include "frame/bytes.h"
#include "net/text_reader.h"
#include "platform/text.h"

using namespace std::literals;

namespace {

constexpr int kPasswordAttempts = 4;
constexpr uint64_t kProbeOffset = 10;
constexpr size_t kReceiveSize = 512;

SecretText<char> FtpFormatCommand(std::string_view verb, std::string_view argument)
{
    constexpr std::string_view kLineEnd = "\r\n";
    std::string line;
    // Growing would leave a copy of a password behind.
    line.reserve(verb.size() + 1 + argument.size() + kLineEnd.size());
    line.append(verb).append(argument.empty() ? "" : " ").append(argument).append(kLineEnd);
    return SecretText(std::move(line));
}

} // namespace

HRESULT CFtpClient::FtpOpen(const SourceUrl& url)
{
    path_ = FtpUrlDecode(NPlatform::ToAnsi(url.path));
    host_ = NPlatform::ToAnsi(url.host);
    port_ = url.port;
    user_ = DecodeCredential(NPlatform::ToAnsi(url.user));
    password_ = SecretText(DecodeCredential(SecretText(NPlatform::ToAnsi(url.password.View())).View()));
    // A line end would end the command, and begin another.
    for (const std::string_view decoded :
         {std::string_view(path_), std::string_view(user_), password_.View()})
        if (decoded.find_first_of("\r\n\0"sv) != decoded.npos)
            return ERR_NET_URL_NOT_SUPPORT;

    RETURN_IF_FAILED(FtpConnect());
    // Servers refuse SIZE and REST in the text mode that a connection starts in.
    RETURN_IF_FAILED(FtpSendTypeBinary());
    RETURN_IF_FAILED(FtpQuerySize());
    return FtpProbeResume();
}

HRESULT CFtpClient::FtpConnect()
{
    FtpDestroy();
    RETURN_IF_FAILED(control_.Connect(host_, port_));
    const HRESULT status = FtpLogin();
    if (Failed(status))
        FtpDestroy();
    return status;
}

HRESULT CFtpClient::FtpLogin()
{
    RETURN_IF_FAILED(FtpReadReply());
    if (reply_.IsPreliminary())
        RETURN_IF_FAILED(FtpReadReply());
    if (!reply_.IsCompletion())
        return StatusOf(SystemError::ConnectionRefused);

    RETURN_IF_FAILED(Ask("USER", user_));
    if (reply_.code == FtpReply::kNeedPassword)
        return SendPassword();
    return reply_.IsCompletion() ? S_OK : ERR_NET_FTP_PASSWORD_ERROR;
}

HRESULT CFtpClient::SendPassword()
{
    RETURN_IF_FAILED(Ask("PASS", password_.View()));
    for (int attempt = 1; attempt < kPasswordAttempts && reply_.code != FtpReply::kLoggedIn; ++attempt) {
        // A server that hangs up now has still refused the password.
        if (Failed(Ask("PASS", password_.View())))
            return ERR_NET_FTP_PASSWORD_ERROR;
    }
    return reply_.code == FtpReply::kLoggedIn ? S_OK : ERR_NET_FTP_PASSWORD_ERROR;
}

HRESULT CFtpClient::FtpQuerySize()
{
    RETURN_IF_FAILED(Ask("SIZE", path_));
    const bool isRefused = reply_.code == FtpReply::kFileUnavailable;
    if (isRefused || reply_.code != FtpReply::kFileStatus || !TextReader(reply_.text).TakeNumber(size_) ||
        size_ == 0) {
        // Servers refuse the size of a file that is not there; a file that has a time is there all the same.
        if (!isRefused)
            return ERR_NET_GET_FILE_SIZE_FAILD;
        RETURN_IF_FAILED(Ask("MDTM", path_));
        return reply_.code == FtpReply::kFileStatus ? ERR_NET_GET_FILE_SIZE_FAILD : ERR_NET_FILE_NOT_FOUND;
    }
    RETURN_IF_FAILED(Ask("MDTM", path_));
    if (reply_.code == FtpReply::kFileStatus)
        lastWriteTime_ = ParseFtpTime(reply_.text).value_or(FILETIME{});
    return S_OK;
}

HRESULT CFtpClient::FtpProbeResume()
{
    return FtpSendRest(kProbeOffset);
}

/// Closes both connections, without a QUIT.
void CFtpClient::FtpDestroy()
{
    position_.reset();
    data_.Close();
    control_.Close();
    replies_ = {};
}

HRESULT CFtpClient::FtpReadAt(uint64_t offset, MutableByteView buffer, size_t& done)
{
    done = 0;
    if (size_ == 0)
        return E_FAIL;
    if (buffer.empty() || offset >= size_)
        return S_OK;
    buffer = buffer.first(std::min(buffer.size(), size_ - offset));
    if (position_ != offset)
        RETURN_IF_FAILED(StartTransfer(offset));

    while (done < buffer.size()) {
        size_t count = 0;
        const HRESULT status = data_.Receive(buffer.subspan(done), count);
        if (Failed(status) || count == 0) {
            // There is no telling whether the server will still say a last word on this transfer.
            FtpDestroy();
            return status;
        }
        done += count;
        *position_ += count;
    }
    return S_OK;
}

HRESULT CFtpClient::StartTransfer(uint64_t offset)
{
    FtpNoteTransferComplete();
    // A server that speaks unasked has most likely closed an idle connection.
    if (!control_.IsOpen() || !replies_.IsEmpty() || control_.HasInput())
        RETURN_IF_FAILED(FtpConnect());

    RETURN_IF_FAILED(FtpSendTypeBinary());
    RETURN_IF_FAILED(FtpSendRest(offset));
    RETURN_IF_FAILED(FtpOpenPassiveData());
    RETURN_IF_FAILED(FtpSendRetr());
    position_ = offset;
    return S_OK;
}

/// Ends the running transfer, and takes its final reply out of the way of the next command's.
void CFtpClient::FtpNoteTransferComplete()
{
    data_.Close();
    // Cutting a transfer short earns a 426 or the like, and a failure only costs a new connection.
    if (std::exchange(position_, std::nullopt))
        std::ignore = FtpReadReply();
}

HRESULT CFtpClient::FtpSendTypeBinary()
{
    RETURN_IF_FAILED(Ask("TYPE", "I"));
    return reply_.IsCompletion() ? S_OK : Unexpected();
}

HRESULT CFtpClient::FtpSendRest(uint64_t offset)
{
    RETURN_IF_FAILED(Ask("REST", std::to_string(offset)));
    return reply_.code == FtpReply::kRestartAccepted ? S_OK : Unexpected(ERR_NET_SERVER_NOT_SUPPORT);
}

HRESULT CFtpClient::FtpOpenPassiveData()
{
    RETURN_IF_FAILED(Ask("PASV"));
    const auto port = ParsePassivePort(reply_.text);
    if (reply_.code != FtpReply::kPassiveMode || !port)
        return Unexpected();
    // The address in the reply is ignored: it may be wrong behind a router, or lead to a third machine.
    return data_.ConnectBeside(control_, *port);
}

HRESULT CFtpClient::FtpSendRetr()
{
    RETURN_IF_FAILED(Ask("RETR", path_));
    if (reply_.IsPreliminary())
        return S_OK;
    return Unexpected(reply_.code == FtpReply::kFileUnavailable ? ERR_NET_FILE_NOT_FOUND
                                                                : ERR_NET_URL_CONNECT_FALID);
}

/// Gives up a sequence of commands. After a plain refusal the replies are still in step with them. A server
/// that refuses to start a transfer is told apart from a failure of ours, as it is when the file is opened.
HRESULT CFtpClient::Unexpected(HRESULT status)
{
    data_.Close();
    if (!reply_.IsRefusal())
        FtpDestroy();
    return status;
}

/// Sends a command and reads its first reply. A failure closes the connection.
HRESULT CFtpClient::Ask(std::string_view verb, std::string_view argument)
{
    if (const HRESULT status = control_.Send(BytesOf(FtpFormatCommand(verb, argument).View()));
        Failed(status)) {
        FtpDestroy();
        return status;
    }
    return FtpReadReply();
}

HRESULT CFtpClient::FtpReadReply()
{
    HRESULT status = ReceiveReply();
    if (Succeeded(status) && reply_.code == FtpReply::kClosing)
        status = StatusOf(SystemError::ConnectionReset);
    if (Failed(status))
        FtpDestroy();
    return status;
}

HRESULT CFtpClient::ReceiveReply()
{
    for (;;) {
        std::optional<FtpReply> reply;
        RETURN_IF_FAILED(replies_.Take(reply));
        if (reply) {
            reply_ = std::move(*reply);
            return S_OK;
        }
        std::array<uint8_t, kReceiveSize> received;
        size_t count = 0;
        RETURN_IF_FAILED(control_.Receive(received, count));
        if (count == 0)
            return StatusOf(SystemError::ConnectionReset);
        replies_.Add(TextOf(ByteView(received).first(count)));
    }
}
