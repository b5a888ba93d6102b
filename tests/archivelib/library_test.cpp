// Our `7z.so` through its exports, without the engine.
#include "archivelib/catalogue.h"
#include "support/archives.h"
#include "support/engine.h"
#include "support/programs.h"
#include "support/qpa_archives.h"
#include "support/rar_writer.h"

using namespace NTest;

namespace NArchiveLib {
namespace {

StockLibrary OurLibrary()
{
    StockLibrary library;
    Must(library.Load((BuildFolder() / "lib/7z.so").u16string()));
    return library;
}

ComPtr<IInArchive> OpenZip(ByteView zip)
{
    // The handler looks for the start of the archive no farther than this, which is ample for the
    // 5000 bytes in front of stubbed.zip.
    const uint64_t longestStub = 1 * MiB;
    ComPtr<IInArchive> handler;
    Must(OurLibrary().CreateHandler(L"zip", handler));
    Must(handler->Open(MakeObject<MemoryInStream>(zip).Get(), &longestStub, nullptr));
    return handler;
}

TEST(ArchiveLibrary, ExportsOnlyTheNamesOfItsInterface)
{
    // The whole output is compared, in the alphabetical order in which nm sorts it, so one more
    // exported symbol fails the test just as a missing one does.
    EXPECT_EQ(MustRun({"nm", "--dynamic", "--defined-only", "--just-symbols", BuildFolder() / "lib/7z.so"}),
              "CreateDecoder\nCreateEncoder\nCreateObject\nGetHandlerProperty2\nGetHashers\nGetIsArc\n"
              "GetMethodProperty\nGetModuleProp\nGetNumberOfFormats\nGetNumberOfMethods\nSetCaseSensitive\n"
              "SetCodecs\n");
}

TEST(ArchiveLibrary, SaysWhyItCannotUseAStockLibrary)
{
    EXPECT_EQ(Catalogue().Load(u"/nowhere/7z.so"), StatusOf(SystemError::ModuleNotFound));
    // This is a shared library that can be loaded but lacks the exports of an archive library, so
    // it gets another status than a path where there is none.
    EXPECT_EQ(Catalogue().Load(u"libz.so.1"), StatusOf(SystemError::NotSupported));
}

TEST(ArchiveLibrary, OffersTheCodecsThatAreInstalledBesideTheStockLibrary)
{
    const TempFolder folder;
    // A file in the codecs folder that cannot be loaded must be passed over without failing the
    // whole load.
    WriteFile(folder / "Codecs/not a library", "text");
    // The stock library has the exports of a codec too.
    create_symlink(Path(STOCK_ARCHIVE_LIBRARY), folder / "Codecs/installed.so");
    create_symlink(Path(STOCK_ARCHIVE_LIBRARY), folder / "7z.so");

    // The stock methods count twice, once from the library itself and once from the link in the
    // codecs folder, and our own decoders come on top. std::_Exit ends the child process without
    // destructors, so it does not remove the folder that the parent still uses.
    const auto hasThemTwice = [&] {
        Catalogue catalogue;
        uint32_t count = 0;
        Must(catalogue.Load((folder / "7z.so").u16string()));
        Must(catalogue.Methods().GetNumMethods(&count));
        return count == OwnDecoders().size() + 2 * catalogue.Stock().methodCount;
    };
    // In a process of its own, since a second catalogue would take the codecs from the first.
    EXPECT_EXIT(std::_Exit(hasThemTwice() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(ArchiveLibrary, ZipItemsTellWhereTheirDataLies)
{
    const TempFolder folder;
    const Tree tree = {{"a", RandomBytes(1000, 1)}, {"a longer name", RandomBytes(3000, 2)}};
    WriteTree(folder.Get(), tree);
    // Nothing is compressed, so the bytes at an item's position can be compared directly with its
    // data. The items are named in the order of the tree, which the index below relies on.
    MustRun({"zip", "-0", "plain.zip", "a", "a longer name"}, {folder.Get()});
    MustRun({"zip", "-0", "-fz", "zip64.zip", "a", "a longer name"}, {folder.Get()});
    // In stubbed.zip the recorded offsets still count from the start of the archive and are 5000
    // too small for the file. In adjusted.zip they have been corrected by zip -A. The handler must
    // give positions from the start of the file in both cases.
    Bytes stubbed = CompressibleBytes(5000);
    Append(stubbed, ReadFile(folder / "plain.zip"));
    WriteFile(folder / "stubbed.zip", stubbed);
    WriteFile(folder / "adjusted.zip", stubbed);
    MustRun({"zip", "-A", "adjusted.zip"}, {folder.Get()});

    for (const char* name : {"plain.zip", "zip64.zip", "stubbed.zip", "adjusted.zip"}) {
        SCOPED_TRACE(name);
        const Bytes zip = ReadFile(folder / name);
        const auto handler = OpenZip(zip);
        for (uint32_t index = 0; const auto& [path, data] : tree) {
            const uint64_t position = ItemProperty(*handler, index++, kpidPosition).UInt64().value();
            EXPECT_TRUE(SameBytes(Slice(zip, position, data.size()), data));
        }
    }
}

/// Answers the questions that the formats of mounting ask while they open.
class MountOpenCallback final : public LibraryObject<IArchiveOpenCallback, IExpandOpenCallback> {
public:
    HRESULT SetTotal(const uint64_t*, const uint64_t*) noexcept override { return S_OK; }
    HRESULT SetCompleted(const uint64_t*, const uint64_t*) noexcept override { return S_OK; }
    HRESULT GetArchiveSizeLow(uint32_t* size) noexcept override
    {
        SetOptional(size, 0);
        return S_OK;
    }
    HRESULT IsSelfExtractor() noexcept override { return S_OK; }
    HRESULT SetOpenValue(uint32_t) noexcept override { return S_OK; }
    HRESULT IsMountOpen(uint32_t* mountOpen) noexcept override
    {
        SetOptional(mountOpen, 1);
        return S_OK;
    }
    HRESULT SetOpenError(HRESULT) noexcept override { return S_OK; }
};

/// Wants `wanted` bytes from `start` on, and says so as soon as it has them.
class WindowCallback final
    : public LibraryObject<IArchiveExtractCallback, IExpandExtractCallback, ISequentialOutStream> {
public:
    WindowCallback(uint64_t start, size_t wanted) : start_(start), wanted_(wanted) {}

    HRESULT SetTotal(uint64_t) noexcept override { return S_OK; }
    HRESULT SetCompleted(const uint64_t*) noexcept override { return S_OK; }
    // The callback is its own output stream, and QueryInterface adds the reference that the caller
    // will release. The position starts again for each item, but the window does not, so one
    // object serves a single item.
    HRESULT GetStream(uint32_t, ISequentialOutStream** out, int32_t) noexcept override
    {
        position_ = 0;
        return QueryInterface(ISequentialOutStream::iid, reinterpret_cast<void**>(out));
    }
    HRESULT PrepareOperation(int32_t) noexcept override { return S_OK; }
    HRESULT SetOperationResult(int32_t result) noexcept override
    {
        results.push_back(result);
        return S_OK;
    }

    HRESULT GetOutPosition(uint64_t* position) noexcept override
    {
        SetOptional(position, position_);
        return S_OK;
    }
    HRESULT SetWriteEnabled(uint32_t) noexcept override { return S_OK; }
    // This moves on as bytes arrive: with a start of 300,001 and 3000 bytes gathered, the next one
    // wanted is at 303,001.
    uint64_t GetWindowStart() noexcept override { return start_ + window.size(); }
    HRESULT SetCacheRange(uint64_t, uint64_t) noexcept override { return S_OK; }

    HRESULT Write(const void* data, uint32_t size, uint32_t* done) noexcept override
    {
        // The whole block is reported as taken even if little or nothing of it is kept, so the
        // extraction does not see a short write.
        SetOptional(done, size);
        const uint64_t end = position_ + size;
        // A block of 65,536 bytes at position 262,144 is copied from its index 37,857 on, which is
        // byte 300,001 of the item. A block that ends before the start leaves the loop at once.
        for (uint64_t at = std::max(position_, start_); at < end && window.size() < wanted_; ++at)
            window.push_back(static_cast<const uint8_t*>(data)[at - position_]);
        position_ = end;
        ++writes;
        return window.size() == wanted_ ? EXTRACT_WINDOW_FULL : S_OK;
    }

    Bytes window;
    std::vector<int32_t> results;
    int writes = 0;

private:
    const uint64_t start_;
    const size_t wanted_;
    uint64_t position_ = 0;
};

// The full window reaches the handler as a status other than S_OK from Write. The handler must
// take it as the caller's wish and not as a failure, so both the call and the item end well
// although the rest was never written.
TEST(ArchiveLibrary, AnExtractThatTheWindowStoppedSucceeds)
{
    const TempFolder folder;
    const Bytes data = CompressibleBytes(1 * MiB);
    const std::pair<const wchar_t*, Path> archives[] = {
        {L"Qpa", MakeQpa(folder / "x.qpa", {{"item", data}})},
        {L"IndexWim", MakeArchive("Wim", folder.Get(), {{"item", data}})},
        {L"IndexRar", WriteRar(folder / "stored.rar", {{"item", data}}).front()},
        {L"IndexRar", WriteRar(folder / "lz.rar", {{"item", data, RarMethod::Lz}}).front()},
    };
    // It is declared outside the loop so that it outlives the handlers created from it.
    const StockLibrary library = OurLibrary();
    for (const auto& [format, path] : archives) {
        SCOPED_TRACE(path);
        ComPtr<IInArchive> handler;
        Must(library.CreateHandler(format, handler));
        const Bytes file = ReadFile(path);
        Must(handler->Open(MakeObject<MemoryInStream>(file).Get(), nullptr,
                           MakeObject<MountOpenCallback>().Get()));

        // The window ends at 305,001, and the position counts nothing but written bytes, so the
        // handler has to deliver everything before it too. Four writes are enough only if they
        // average over 76,000 bytes.
        constexpr uint64_t kStart = 300'001;
        const auto callback = MakeObject<WindowCallback>(kStart, 5000);
        const uint32_t item = 0;
        EXPECT_EQ(handler->Extract(&item, 1, NDVModule::kModeExtract, callback.Get()), S_OK);
        EXPECT_TRUE(SameBytes(callback->window, Slice(data, kStart, 5000)));
        EXPECT_THAT(callback->results, testing::ElementsAre(NDVModule::kItemGood));
        EXPECT_LE(callback->writes, 4) << "it stops at once";
    }
}

} // namespace
} // namespace NArchiveLib
