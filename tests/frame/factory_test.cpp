/*
 * Loads a copy of the engine from a temporary folder with scripted plug-ins around it, and checks
 * which of them are asked, in what order, and whether they are unloaded. A plug-in answers
 * according to its file name and the path it is given, so one string sets the whole scene. The
 * other tests use the engine in the build folder, either through its factory or through slot_host,
 * a separate program whose printed lines they compare. For the texts read from ErrorMsg.xml, the
 * folder of that program decides.
 */
#include "platform/library.h"
#include "support/engine.h"
#include "support/programs.h"

using namespace NDVModule;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

namespace NTest {
namespace {

namespace fs = std::filesystem;

Path EngineLibrary()
{
    return BuildFolder() / "lib/libdvmodule.so";
}

/// A copy of the engine in a folder of its own, with real plug-ins around it.
class Plugins : public testing::Test {
protected:
    // Each copy takes its role from its new name, so one built plug-in can be installed as many.
    void Install(std::initializer_list<const char*> paths, const char* plugin = "scripted_plugin.so")
    {
        fs::create_directories(folder / "PlugFormat");
        for (const char* path : paths)
            fs::copy(BuildFolder() / "tests" / plugin, folder / path);
    }

    void Load()
    {
        // The copy is loaded from the test's folder because plug-ins are searched for around the
        // engine's own file.
        fs::copy(EngineLibrary(), folder.Get());
        Must(library.Load((folder / "libdvmodule.so").u16string()));
        Must(library.Find<decltype(GetFactory)>("GetFactory")(factory.Put()));
    }

    HRESULT MountStatus(const WCHAR* path)
    {
        return factory->OpenForMount(path, ComPtr<IUnknown>().Put(), nullptr);
    }

    bool IsLoaded(const Path& name)
    {
        // /proc/self is resolved here, in the test's process; cat would otherwise show its own
        // map. An empty name leaves the folder with a slash at its end, which matches anything
        // loaded from it.
        return MustRun({"cat", "/proc" / fs::read_symlink("/proc/self") / "maps"}).find(folder / name) !=
               std::string::npos;
    }

    // Members are destroyed from the last to the first: the factory goes while its code is still
    // loaded, then the library, then the folder with their files.
    const TempFolder folder;
    NPlatform::Library library;
    ComPtr<IFormatFactory> factory;
};

TEST_F(Plugins, TheSiblingIsAskedFirstThenTheFolderFromItsLastFile)
{
    Install({"PlugFormat/a.so", "PlugFormat/b.so", "TQFormat.so"});
    Load();

    // Numbers are hexadecimal, and a plug-in that the path does not name declines. TQFormat wins
    // here although a and b would answer too.
    EXPECT_EQ(MountStatus(u"a=11 b=12 TQFormat=13"), 0x13);
    // b is asked before a, and its 1, which is S_FALSE, already ends the search.
    EXPECT_EQ(MountStatus(u"a=11 b=1"), S_FALSE);
    EXPECT_EQ(MountStatus(u"a=11"), 0x11);
    EXPECT_EQ(MountStatus(folder.Get().u16string().c_str()), S_OK) << "then come the built-in formats";

    // An invalid name declines a mount, but is final for browsing; and only S_OK claims a type.
    EXPECT_EQ(MountStatus(u"a=11 b=8007007B"), 0x11);
    EXPECT_EQ(factory->OpenArchive(u"a=11 b=8007007B", ComPtr<IDVArchiveBase>().Put(), nullptr),
              StatusOf(SystemError::InvalidName));
    void* creator = nullptr;
    // b is asked first, but its 0x12 claims nothing, so the search goes on to a, whose 0 is S_OK.
    EXPECT_EQ(factory->CreateArchive(u"a=0 b=12", &creator), S_OK);
    EXPECT_EQ(factory->CreateArchive(u"b=12", &creator), E_FAIL);

    uint32_t caps = 0;
    EXPECT_EQ(factory->GetCaps(u"a=100 b=200", 0, &caps), S_OK);
    // 0x100 from a and 0x200 from b are joined. TQFormat is not named and leaves 0x8000 behind
    // with S_FALSE, which must not show up. The mount bit is masked out, as this test is not about
    // it.
    EXPECT_EQ(caps & ~kCapsMount, 0x300);
}

TEST_F(Plugins, OnlyWorkingOnesOfTheFolderAreListedAndKeptLoaded)
{
    // Only a and b should be listed: c.txt is a working plug-in with the wrong extension,
    // TQFormat.so lies outside the folder, null gives no descriptor and failing reports an error.
    Install({"PlugFormat/a.so", "PlugFormat/b.so", "PlugFormat/null.so", "PlugFormat/failing.so",
             "PlugFormat/c.txt", "TQFormat.so"});
    WriteFile(folder / "PlugFormat/garbage.so", "not a library");
    // The engine is a valid library, but it exports only GetFactory and so cannot serve as a
    // plug-in.
    fs::copy(EngineLibrary(), folder / "PlugFormat/no-export.so");
    Load();

    uint32_t size = 0;
    EXPECT_EQ(factory->EnumPluginFormats(nullptr, &size), S_OK);
    // Two records of 104 bytes.
    EXPECT_EQ(size, 208);
    std::array<PluginFormatInfo, 2> records{};
    // One byte short of two records. The call fails and leaves the size as it was, yet the first
    // record is filled: a plug-in puts the first letter of its name in the last byte, and b comes
    // before a.
    size = 207;
    EXPECT_EQ(factory->EnumPluginFormats(records.data(), &size), E_INVALIDARG);
    EXPECT_EQ(size, 207);
    EXPECT_EQ(records[0].bytes.back(), 'b');
    EXPECT_EQ(records[1].bytes.back(), 0);

    EXPECT_TRUE(IsLoaded("PlugFormat/a.so"));
    EXPECT_FALSE(IsLoaded("PlugFormat/failing.so"));
    // The factory's code is in the library, so it has to be released before the library is
    // unloaded.
    factory.Reset();
    library = {};
    EXPECT_FALSE(IsLoaded("")) << "unloading the engine unloads its plug-ins";
}

TEST_F(Plugins, OneBuiltWithEverySymbolVisibleIsUnloadedToo)
{
    // The loader never unloads a library that defines a GNU-unique symbol; the headers must make none.
    const Path visible = BuildFolder() / "tests/visible_plugin.so";
    // nm marks a GNU-unique symbol with the letter u.
    EXPECT_THAT(MustRun({"nm", "--dynamic", "--defined-only", visible}), Not(ContainsRegex(" u ")));
    Install({"PlugFormat/visible.so"}, "visible_plugin.so");
    Load();
    EXPECT_EQ(MountStatus(u"visible=11"), 0x11);

    factory.Reset();
    library = {};
    EXPECT_FALSE(IsLoaded(""));
}

TEST_F(Plugins, AFolderThatHadNoneIsSearchedAgainWhenTheyAreListed)
{
    // The engine is loaded while the folder has no plug-ins; late.so arrives afterwards. Listing
    // comes before the mount, since it is the listing that searches again.
    Load();
    Install({"PlugFormat/late.so"});

    uint32_t size = 0;
    EXPECT_EQ(factory->EnumPluginFormats(nullptr, &size), S_OK);
    EXPECT_EQ(size, 104);
    EXPECT_EQ(MountStatus(u"late=11"), 0x11);
}

TEST(Factory, IsOneObjectThatChecksItsArguments)
{
    const auto factory = Factory();
    EXPECT_EQ(Factory().Get(), factory.Get());
    EXPECT_EQ(GetFactory(nullptr), E_INVALIDARG);
    EXPECT_EQ(factory->GetCaps(u"x", 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(factory->OpenForMount(u"x", nullptr, nullptr), E_INVALIDARG);

    // Anything but null will do, to show that a refused interface clears the pointer.
    void* out = &out;
    EXPECT_EQ(factory->QueryInterface(IDVArchiveBase::iid, &out), E_NOTIMPL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->CreateArchive(u"", &out), E_INVALIDARG);
    EXPECT_EQ(factory->CreateArchive(u"no such type", &out), E_FAIL);
}

TEST(BinaryInterface, TheEngineExportsOneFunction)
{
    EXPECT_EQ(MustRun({"nm", "--dynamic", "--defined-only", "--format=just-symbols", EngineLibrary()}),
              "GetFactory\n");
}

TEST(BinaryInterface, SlotNumbersSufficeToLookUpEveryTextAndToReadAFolder)
{
    const Path host = BuildFolder() / "tests/slot_host";
    const std::string texts = MustRun({host, EngineLibrary(), "texts"});
    // Two families of statuses name a track from 1 to 99.
    EXPECT_EQ(std::ranges::count(texts, '\n'), 76 + 14 + 2 * 99);
    // The low byte 0x63 is track 99. The next line printed is already E0033000, so tracks from 100
    // on have no text.
    EXPECT_THAT(texts,
                HasSubstr("E0032263 0 Track 99 of the sheet starts past the end of its file!\nE0033000"));
    EXPECT_THAT(texts, HasSubstr("00000001 0 Operation failed!\n80004005 0 Operation failed!\n"));
    EXPECT_THAT(texts, HasSubstr("A0030001 1 Comment or signature page error!\n"));
    EXPECT_THAT(texts, HasSubstr("E0035003 0 The VHD file maybe damaged!\n"));
    EXPECT_THAT(texts, HasSubstr("E003300D 0 This extent lies outside the folder of its descriptor!\n"));
    EXPECT_THAT(texts, HasSubstr("E0037005 0 A DVT disk must be at least 512 KiB, the size of one block!\n"));

    const TempFolder folder;
    WriteFile(folder / "größe/日本.txt", "contents");
    // The engine gives paths with a backslash, whatever the system uses.
    EXPECT_EQ(MustRun({host, EngineLibrary(), "read", folder.Get()}), "größe\\日本.txt=contents\n");
}

TEST(ErrorLookup, TakesTextsByNameFromTheFileBesideTheHostProgram)
{
    const TempFolder folder;
    // The host is copied because the file is looked for beside the running program.
    fs::copy(BuildFolder() / "tests/slot_host", folder.Get());
    const auto textsWith = [&](const std::string& xml) {
        WriteFile(folder / "ErrorMsg.xml", xml);
        return MustRun({folder / "slot_host", EngineLibrary(), "texts"});
    };

    // The entity points to a real file holding "secret", which would appear in the text for
    // ERR_FAIL if outside entities were loaded.
    const std::string texts =
        textsWith("<!DOCTYPE Tarvolo [<!ENTITY outside SYSTEM 'file://" +
                  WriteFile(folder / "secret", "secret").string() +
                  "'>]>"
                  "<Tarvolo><ChineseSimple><ErrMsg>"
                  "<ERR_VMDK_LOWER_FILE_CHANGED>\n  快照 &amp; 映像 </ERR_VMDK_LOWER_FILE_CHANGED>"
                  "<ERR_FAIL>&outside;</ERR_FAIL>"
                  "</ErrMsg></ChineseSimple></Tarvolo>");
    // The white space around the text is dropped and &amp; is decoded. A status that the file does
    // not mention keeps its English text.
    EXPECT_THAT(texts, HasSubstr("E0033007 0 快照 & 映像\n"));
    EXPECT_THAT(texts, HasSubstr("E0034003 0 The lower snapshot or image was modified!\n"));
    EXPECT_THAT(texts, testing::Not(HasSubstr("secret")));

    // The entry itself is complete, but the document is not, and then none of it is used.
    EXPECT_THAT(textsWith("<Tarvolo><ChineseSimple><ErrMsg><ERR_FAIL>cut off</ERR_FAIL>"),
                HasSubstr("80004005 0 Operation failed!\n"));

    // Beside the engine, the file is not read.
    const TempFolder engineFolder;
    fs::copy(EngineLibrary(), engineFolder.Get());
    WriteFile(
        engineFolder / "ErrorMsg.xml",
        "<Tarvolo><ChineseSimple><ErrMsg><ERR_FAIL>beside</ERR_FAIL></ErrMsg></ChineseSimple></Tarvolo>");
    EXPECT_THAT(MustRun({BuildFolder() / "tests/slot_host", engineFolder / "libdvmodule.so", "texts"}),
                HasSubstr("80004005 0 Operation failed!\n"));
}

TEST(ErrorLookup, ReadsTheFileInTheEncodingThatItDeclares)
{
    const TempFolder folder;
    fs::copy(BuildFolder() / "tests/slot_host", folder.Get());
    // The encoding of the bytes and the one named in the declaration are separate, so that they
    // can disagree.
    const auto failureTextIn = [&](const std::string& encoding, const std::string& declared,
                                   const std::string& text) {
        const std::string xml = "<?xml version='1.0' encoding='" + declared +
                                "'?>\n<Tarvolo><ChineseSimple><ErrMsg><ERR_FAIL>" + text +
                                "</ERR_FAIL></ErrMsg></ChineseSimple></Tarvolo>\n";
        WriteFile(folder / "ErrorMsg.xml", MustRun({"iconv", "-f", "UTF-8", "-t", encoding}, {.input = xml}));
        const std::string texts = MustRun({folder / "slot_host", EngineLibrary(), "texts"});
        const size_t at = texts.find("80004005 0 ");
        // Cuts out the line and drops its first 11 characters, "80004005 0 ".
        return texts.substr(at, texts.find('\n', at) - at).substr(11);
    };

    struct Case {
        const char* encoding;
        const char* declared;
        const char* text;
        bool read = true;
    };
    for (const auto& [encoding, declared, text, read] : {
             Case{"GB2312", "GB2312", "操作失败！"},
             Case{"GBK", "gbk", "鏡像檔已變更"}, // none of them in GB2312
             Case{"WINDOWS-1252", "windows-1252", "„Fehler“ – 5 € zurück"},
             Case{"ISO-8859-1", "ISO-8859-1", "Échec à l'opération"},
             Case{"UTF-16", "UTF-16", "操作失败"}, // behind a byte order mark
             Case{"UTF-8", "UTF-16", "操作失败"},  // the bytes show that it is not
             Case{"UTF-8", "x-unheard-of", "unreadable", false},
         })
        EXPECT_EQ(failureTextIn(encoding, declared, text), read ? text : "Operation failed!") << declared;
}

TEST(ErrorLookup, GivesTheEnglishTextsPromptlyForAPipeOrAHugeFile)
{
    const TempFolder folder;
    fs::copy(BuildFolder() / "tests/slot_host", folder.Get());
    const Path file = folder / "ErrorMsg.xml";
    const auto texts = [&] {
        // Opening a pipe for reading waits for a writer. The time limit turns such a wait into a
        // failed run instead of a test that hangs.
        return MustRun({"timeout", "10", folder / "slot_host", EngineLibrary(), "texts"});
    };

    // No one ever writes to it.
    MustRun({"mkfifo", file});
    EXPECT_THAT(texts(), HasSubstr("80004005 0 Operation failed!\n"));

    // A document that would be read, but for the hole behind it.
    fs::remove(file);
    WriteFile(file,
              "<Tarvolo><ChineseSimple><ErrMsg><ERR_FAIL>read</ERR_FAIL></ErrMsg></ChineseSimple></Tarvolo>");
    fs::resize_file(file, 3 * GiB);
    EXPECT_THAT(texts(), HasSubstr("80004005 0 Operation failed!\n"));
}

TEST(ErrorLookup, AnswersOtherStatusesWithTheSystemsTextOrItsError)
{
    ComPtr<IDVModuleErrorLookup> lookup;
    Must(Factory()->CreateErrorLookup(lookup.Put()));
    const auto textOf = [&](uint32_t code) {
        Bstr text;
        // 7 is a value that the lookup does not give, so it tells an untouched warning from one
        // set to 0.
        uint32_t warning = 7;
        const HRESULT status = lookup->GetErrorMessage(HRESULT{StatusBits(code)}, text.Put(), &warning);
        return std::tuple(status, text ? String(text.View()) : String(u"none"), warning);
    };

    EXPECT_EQ(textOf(0), std::tuple(S_OK, String(u"none"), 7u)) << "success is left alone";
    EXPECT_EQ(textOf(0x80070002), std::tuple(S_OK, String(u"The file was not found."), 0u));
    // A family of statuses carries a number in its low byte, which its text names.
    EXPECT_EQ(textOf(0xE0032102),
              std::tuple(S_OK, String(u"Track 2 of the sheet starts before the track before it!"), 0u));
    EXPECT_EQ(textOf(0xE0032263),
              std::tuple(S_OK, String(u"Track 99 of the sheet starts past the end of its file!"), 0u));
    // The last two belong to the families of tracks, but with the numbers 0 and 100, outside 1 to
    // 99.
    for (const uint32_t unknown :
         {0xE0036005u, 0xE00E1001u, 0x12345678u, 0xE0032301u, 0xE0030007u, 0xE0032100u, 0xE0032264u})
        EXPECT_EQ(textOf(unknown), std::tuple(StatusOf(SystemError::MessageNotFound), String(u"none"), 0u));
    uint32_t warning = 0;
    Bstr text;
    EXPECT_EQ(lookup->GetErrorMessage(E_FAIL, nullptr, &warning), E_INVALIDARG);
    EXPECT_EQ(lookup->GetErrorMessage(E_FAIL, text.Put(), nullptr), E_INVALIDARG);
}

} // namespace
} // namespace NTest
