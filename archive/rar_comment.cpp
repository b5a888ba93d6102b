/*
 * Fetches an archive's comment by handing the format library an open file, a password source and a
 * place for the answer. `ReadText` does the work, `CHeaderPasswordSource` passes a request for the
 * password on to the host, and `ReadRarComment` keeps exceptions in and turns the outcome into a
 * bool.
 */
#include "archive/rar_comment.h"

#include "archive/framework/conversion.h"
#include "archive/in_file_stream.h"
#include "frame/secret.h"
#include "platform/text.h"

using namespace NDVModule;
using NSevenZip::IRarCommentReader;

namespace NDV7Z {
namespace {

// In bytes of the ANSI code page.
constexpr size_t kLongestPath = 1023;
constexpr size_t kLongestPassword = 127;

class CHeaderPasswordSource final : public LibraryObject<NSevenZip::ICryptoGetTextPassword> {
public:
    explicit CHeaderPasswordSource(IDVArchiveOpenCallback* host) : host_(host) {}

    HRESULT CryptoGetTextPassword(NSevenZip::BSTR* password) noexcept override
    {
        return NFramework::RelayPassword(password, [&](BSTR* answer) {
            if (!host_ || host_->CryptoGetTextPassword(answer) != S_OK)
                return E_ABORT;
            const SecretText<char> ansi(NPlatform::ToAnsi(ViewOf(*answer)));
            // The limit counts converted bytes, not characters: 64 characters of two bytes each
            // make 128 and are refused, as is an empty answer.
            return ansi.View().empty() || ansi.View().size() > kLongestPassword ? E_ABORT : S_OK;
        });
    }

private:
    const ComPtr<IDVArchiveOpenCallback> host_;
};

HRESULT ReadText(const NFramework::ArchiveFormat& rar, StringView path, IDVArchiveOpenCallback* callback,
                 String& text)
{
    // Measured before the file is opened, and in the ANSI form, which can have more bytes than the
    // path has characters.
    if (NPlatform::ToAnsi(path).size() > kLongestPath)
        return StatusOf(SystemError::NameTooLong);
    const auto file = MakeObject<CInFileStream>(Extensions::Hidden);
    RETURN_IF_FAILED(file->Open(path));

    ComPtr<IRarCommentReader> reader;
    RETURN_IF_FAILED(
        rar.createObject(&NSevenZip::kRarCommentReaderClass, &IRarCommentReader::iid, reader.PutVoid()));
    if (!reader)
        return E_FAIL;
    NSevenZip::Bstr answer;
    RETURN_IF_FAILED(
        reader->ReadComment(file.Get(), MakeObject<CHeaderPasswordSource>(callback).Get(), answer.Put()));
    text = NFramework::FromLibraryText(answer.View());
    return S_OK;
}

} // namespace

bool ReadRarComment(const NFramework::ArchiveFormat& rar, StringView archivePath,
                    IDVArchiveOpenCallback* callback, Bytes& comment) noexcept
{
    return Succeeded(Guarded([&] {
        String text;
        RETURN_IF_FAILED(ReadText(rar, archivePath, callback, text));
        // The length runs to the first terminator, and one more unit takes that in: "ab" gives
        // three UTF-16 units, six bytes.
        const ByteView terminated = BytesOf(std::span(text.c_str(), ViewOf(text.c_str()).size() + 1));
        comment.assign(terminated.begin(), terminated.end());
        return S_OK;
    }));
}

} // namespace NDV7Z
