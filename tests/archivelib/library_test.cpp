// Our `7z.so` through its exports, without the engine.
#include "archivelib/catalogue.h"
#include "support/engine.h"
#include "support/programs.h"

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
    const uint64_t longestStub = 1 * MiB;
    ComPtr<IInArchive> handler;
    Must(OurLibrary().CreateHandler(L"zip", handler));
    Must(handler->Open(MakeObject<MemoryInStream>(zip).Get(), &longestStub, nullptr));
    return handler;
}

TEST(ArchiveLibrary, ExportsOnlyTheNamesOfItsInterface)
{
    EXPECT_EQ(MustRun({"nm", "--dynamic", "--defined-only", "--just-symbols", BuildFolder() / "lib/7z.so"}),
              "CreateDecoder\nCreateEncoder\nCreateObject\nGetHandlerProperty2\nGetHashers\nGetIsArc\n"
              "GetMethodProperty\nGetModuleProp\nGetNumberOfFormats\nGetNumberOfMethods\nSetCaseSensitive\n"
              "SetCodecs\n");
}

TEST(ArchiveLibrary, SaysWhyItCannotUseAStockLibrary)
{
    EXPECT_EQ(Catalogue().Load(u"/nowhere/7z.so"), StatusOf(SystemError::ModuleNotFound));
    EXPECT_EQ(Catalogue().Load(u"libz.so.1"), StatusOf(SystemError::NotSupported));
}

TEST(ArchiveLibrary, OffersTheCodecsThatAreInstalledBesideTheStockLibrary)
{
    const TempFolder folder;
    WriteFile(folder / "Codecs/not a library", "text");
    // The stock library has the exports of a codec too.
    create_symlink(Path(STOCK_ARCHIVE_LIBRARY), folder / "Codecs/installed.so");
    create_symlink(Path(STOCK_ARCHIVE_LIBRARY), folder / "7z.so");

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
    MustRun({"zip", "-0", "plain.zip", "a", "a longer name"}, {folder.Get()});
    MustRun({"zip", "-0", "-fz", "zip64.zip", "a", "a longer name"}, {folder.Get()});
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

} // namespace
} // namespace NArchiveLib
