// The fuzz target. tests/fuzz/run builds it with libFuzzer, seeds it and runs it.

#include "archivelib/rar/decoder.h"
#include "archivelib/rar/rar5_decoder.h"
#include "exercise.h"
#include "net/ftp_reply.h"
#include "net/http_client.h"
#include "platform/text.h"
#include "support/engine.h"

namespace NFuzz {
namespace {

// The results are dropped, since a run only looks for crashes. Text that does not parse as a URL
// ends here, and otherwise the decoder gets just what the escaper made of the path.
void ParseUrl(const std::string& text)
{
    if (const auto url = ParseSourceUrl(NPlatform::FromFileSystemBytes(text)))
        FtpUrlDecode(EscapeForHttp(url->path));
}

// The caller keeps one parser for the "reply" sections of an input, so a reply may begin in one
// packet and end in a later one.
void ParseReply(FtpReplyParser& parser, const std::string& packet)
{
    ParseContentRange(packet);
    parser.Add(packet);
    // One packet can complete several replies, so this goes on until Take fails or has none left.
    for (std::optional<FtpReply> reply; Succeeded(parser.Take(reply)) && reply; reply.reset()) {
        ParsePassivePort(reply->text);
        ParseFtpTime(reply->text);
    }
}

// Drops the data and keeps the count, so an item with megabytes of output needs no memory for
// them.
struct CountingStream final : LibraryObject<ISequentialOutStream> {
    uint64_t total = 0;

    HRESULT Write(const void*, uint32_t size, uint32_t* done) noexcept override
    {
        SetOptional(done, size);
        total += size;
        return S_OK;
    }
};

void DecodeRar(const Section& item, bool isFirst)
{
    // Getting its memory anew would take most of each run.
    static const auto decoder = MakeObject<NRar::CDecoder>();
    // A little more than the window holds at a time.
    const uint64_t size = std::min<uint64_t>(item.Number(), 2 * NRar::kDictionarySize + 1 * MiB);
    // The decoder outlives the input, with whatever its last item left in it. The first item is
    // therefore never solid, or its result would hang on an earlier input. With two items of the
    // argument "500 solid", the flag is 0 and then 1.
    const uint8_t solid = !isFirst && item.argument.ends_with("solid");
    NTest::Must(decoder->SetDecoderProperties2(&solid, sizeof solid));
    const auto out = MakeObject<CountingStream>();
    const HRESULT status = decoder->Code(MakeObject<MemoryInStream>(BytesOf(item.bytes)).Get(), out.Get(),
                                         nullptr, &size, nullptr);
    Require(status == S_OK || status == S_FALSE || status == E_NOTIMPL,
            "the RAR decoder broke its own rules");
    // Success promises the whole size. A damaged or unsupported item may stop early but never
    // write more than was asked for.
    Require(status == S_OK ? out->total == size : out->total <= size,
            "the RAR decoder wrote the wrong amount");
}

/// The argument is the size, and the two bytes of the decoder's properties as numbers.
void DecodeRar5(const Section& item)
{
    static const auto decoder = MakeObject<NRar::V5::CDecoder>();
    unsigned power = 0;
    unsigned flags = 0;
    // Skips the size and the space behind it: "1000 3 1" gives power 3 and flags 1. A number that
    // is absent or unreadable counts as 0, and the casts below keep the low eight bits, so 257
    // becomes 1.
    std::istringstream(item.argument).ignore(item.argument.size(), ' ') >> power >> flags;
    const std::array properties{static_cast<uint8_t>(power), static_cast<uint8_t>(flags)};
    NTest::Must(decoder->SetDecoderProperties2(properties.data(), properties.size()));
    // Enough to go round a small window a few times.
    const uint64_t size = std::min<uint64_t>(item.Number(), 9 * MiB);
    const auto out = MakeObject<CountingStream>();
    const HRESULT status = decoder->Code(MakeObject<MemoryInStream>(BytesOf(item.bytes)).Get(), out.Get(),
                                         nullptr, &size, nullptr);
    Require(status == S_OK || status == S_FALSE || status == E_NOTIMPL,
            "the RAR 5 decoder broke its own rules");
    Require(status == S_OK ? out->total == size : out->total <= size,
            "the RAR 5 decoder wrote the wrong amount");
}

} // namespace
} // namespace NFuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The fuzzer follows only libraries that are loaded before it starts, and stay.
    static ComPtr<NDVModule::IDVArchiveCompressFile> keepsArchiveLibrary;
    NTest::Must(NTest::Factory()->CreateArchive(u"zip", keepsArchiveLibrary.PutVoid()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace NFuzz;
    static const NTest::TempFolder folder;
    static const bool onlyParses = IsFuzzing("net");

    const Bundle bundle = ParseBundle(TextOf({data, size}));
    // Made anew for each input, unlike the folder and the decoders, so that half a reply does not
    // leak into the next run.
    FtpReplyParser replies;
    size_t rarItems = 0;
    for (const Section& section : bundle) {
        if (section.kind == "url")
            ParseUrl(section.bytes);
        else if (section.kind == "reply")
            ParseReply(replies, section.bytes);
        else if (section.kind == "rar" && !onlyParses)
            DecodeRar(section, rarItems++ == 0);
        else if (section.kind == "rar5" && !onlyParses)
            DecodeRar5(section);
    }
    if (onlyParses)
        return 0;
    // A bundle without an archive, such as one of RAR items alone, has no subject and ends here.
    if (const Unpacked input = Unpack(bundle, folder.Get()); !input.subject.empty())
        Exercise(input, Writing::Yes);
    return 0;
}
