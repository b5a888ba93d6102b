/*
 * Writes .qpa archives through the engine and checks them by the bytes on disk, by a separate
 * Python reader and by the engine's own open, test, extract, update and mount calls. Each test
 * gets a fresh fixture with its own temporary folder, where path_ is the place for a source
 * archive and updated_ the place where an update is written. UpdateOf builds the host that tells
 * an update what to keep and add, Update runs it and hands back the status, and the result is then
 * opened again from disk. The tree is sized around the chunk of the format, so that whole chunks,
 * a nearly empty last chunk and items without data all occur.
 */
#include "archivelib/qpa/format.h"
#include "support/engine.h"
#include "support/file_faults.h"
#include "support/program_stub.h"
#include "support/programs.h"
#include "support/qpa_archives.h"

#include <random>
#include <set>
#include <thread>

using namespace NDVModule;
using namespace std::string_literals;
using NArchiveLib::NQpa::Header;
using testing::ElementsAre;

namespace NTest {
namespace {

namespace fs = std::filesystem;

// The chunk size that an archive made with the default options reports. The sizes, offsets and
// limits below are multiples of it, so a change of the default has to be followed here.
constexpr size_t kChunk = 32 * KiB;
// The umlaut takes two bytes in UTF-8 and the emoji a surrogate pair in UTF-16, so a password that
// is cut or converted wrongly does not open anything.
const String kPassword = u"pässword 😀";

class Qpa : public testing::Test {
protected:
    /// Keeps the named items and adds some.
    ComPtr<UpdateHost> UpdateOf(const ComPtr<IDVArchiveBase>& archive, const std::vector<std::string>& kept,
                                const Tree& added = {})
    {
        // The added items go in first and the kept ones behind them, so the new items take the
        // lowest indexes of the updated archive. Tests that look at index 0 after an update rely
        // on this.
        const auto host = MakeObject<UpdateHost>(updated_, ItemsOf(added));
        for (const std::string& name : kept)
            host->items.push_back({.indexInArchive = IndexOf(archive, name)});
        return host;
    }

    const TempFolder folder_;
    const Path path_ = folder_ / "x.qpa";
    const Path updated_ = folder_ / "updated.qpa";
    // "noise" fills exactly two chunks and does not shrink; "text" shrinks well and spills a
    // single byte into a twelfth chunk. "empty" and "folder/" have no data at all.
    const Tree tree_{{"empty", {}},
                     {"folder/", {}},
                     {"folder/日本😀", ToBytes("x")},
                     {"noise", RandomBytes(2 * kChunk)},
                     {"text", CompressibleBytes(11 * kChunk + 1)}};
};

HRESULT Update(const ComPtr<IDVArchiveBase>& archive, const ComPtr<UpdateHost>& host)
{
    return As<IDVArchiveCompressFile>(archive)->Compress(host.Get());
}

uint32_t FlagsOf(const ComPtr<IDVArchiveBase>& archive)
{
    ArchiveInfo info;
    Must(archive->GetArchiveInfo(&info));
    return info.flags;
}

// Gives one status per item, in the order of the indexes, because the host keeps them in a map.
// The password may be asked for once at most, however many items need it.
std::vector<HRESULT> TestResults(const ComPtr<IDVArchiveBase>& archive, const String& password)
{
    const auto host = MakeObject<ExtractHost>();
    host->password.text = password;
    Must(As<IDVArchiveExtractToStream>(archive)->Test(nullptr, kAllItems, host.Get()));
    EXPECT_LE(host->password.timesAsked, 1);
    const auto results = host->results | std::views::values;
    return {results.begin(), results.end()};
}

// Looks for the bytes in the raw file, so it tells whether something was written neither packed
// nor encrypted.
bool Shows(const Path& file, ByteView bytes)
{
    return TextOf(ReadFile(file)).find(TextOf(bytes)) != std::string_view::npos;
}

TEST_F(Qpa, IsReadTheSameByTheEngineAndByAReaderOfItsDescription)
{
    const QpaOptions cases[] = {
        {.level = 0},
        {.level = 9, .comment = u"Grüße"},
        {.password = kPassword},
        {.level = 5, .password = kPassword, .hidesDirectory = true, .comment = u"Grüße"}};
    for (const QpaOptions& options : cases) {
        SCOPED_TRACE(options.level);
        const auto archive = Browse(MakeQpa(path_, tree_, options), options.password);
        EXPECT_TRUE(SameTree(ExtractTree(archive, options.password), tree_));
        EXPECT_EQ(CommentOf(archive), options.comment.empty() ? String() : options.comment + u'\0');
        // Stored, noise and text take more than 13 chunks. Packed, the noise still takes its two,
        // and the text has to shrink enough to bring the whole file to 11 or fewer.
        EXPECT_EQ(fs::file_size(path_) > 11 * kChunk, options.level == 0);
        // Noise cannot be packed, so its first 16 bytes stand in the file as they are at each
        // level unless a password encrypts them.
        EXPECT_EQ(Shows(path_, Slice(tree_.at("noise"), 0, 16)), !options.password);
        EXPECT_EQ(Shows(path_, BytesOf(StringView(u"noise"))), !options.hidesDirectory);
        // Two cases have this comment, but the one of level 5 hides its directory, and the comment
        // has to be hidden along with it.
        EXPECT_EQ(Shows(path_, BytesOf(StringView(u"Grüße"))), options.level == 9);

        const TempFolder out;
        Command command{"/usr/bin/python3", SourceFolder() / "tests/archivelib/qpa/read_qpa.py", path_,
                        out.Get()};
        if (options.password)
            command.push_back(Path(kPassword));
        // The script prints the comment and unpacks into the folder, so one run checks both.
        EXPECT_EQ(MustRun(command), Path(options.comment).string());
        EXPECT_TRUE(SameTree(ReadTree(out.Get()), tree_));
    }
}

TEST_F(Qpa, KeepsTimesAndAttributes)
{
    // A tick is 100 ns. The comparison below is exact, so a time rounded to a coarser unit would
    // fail.
    const FILETIME time = FILETIME::FromTicks(kSomeTime.Ticks() + 1);
    Must(TryCreate(u"qpa", MakeObject<UpdateHost>(
                               path_, std::vector<NewItem>{{u"a\\b", {}, FILE_ATTRIBUTE_HIDDEN, time}})));
    const auto archive = Browse(path_);
    EXPECT_EQ(PropertyOf(archive, 0, kpidPath).Text(), u"a\\b");
    EXPECT_EQ(PropertyOf(archive, 0, kpidAttrib).UInt32(), FILE_ATTRIBUTE_HIDDEN);
    for (const PROPID id : {kpidCTime, kpidATime, kpidMTime})
        EXPECT_EQ(PropertyOf(archive, 0, id).Time(), time);
    // Compared as a whole, so that a plain archive is also shown not to count as a volume or a
    // self-extractor.
    EXPECT_EQ(FlagsOf(archive), ArchiveInfo::kUpdatable);
}

TEST_F(Qpa, ThreadsChangeNothingButTheSpeed)
{
    // Both runs write to the same path, so each file is read into memory before the next run
    // replaces it.
    std::vector<Bytes> files;
    for (const bool multiThread : {false, true}) {
        const auto host = MakeObject<UpdateHost>(path_, ItemsOf(tree_));
        host->level = 1;
        host->multiThread = multiThread;
        Must(TryCreate(u"qpa", host));
        EXPECT_EQ(host->progress.completed.back(), host->progress.total);
        // The header holds a random salt.
        files.push_back(Slice(ReadFile(path_), sizeof(Header), 1 * MiB));
    }
    EXPECT_TRUE(SameBytes(files[0], files[1]));
}

TEST_F(Qpa, ACreationThatIsCancelledOrFailsLeavesNoArchive)
{
    const auto host = MakeObject<UpdateHost>(path_, ItemsOf(tree_));
    host->level = 1;
    // The tree holds over 13 chunks, so the cancellation comes in the middle of the data, when
    // part of the file is already written.
    host->progress.cancelAt = 5 * kChunk;
    EXPECT_EQ(TryCreate(u"qpa", host), E_ABORT);
    EXPECT_EQ(TryBrowse(path_), ERR_QPA_HEADER_INVALID);

    host->progress.cancelAt.reset();
    // Each round lets one more change to the disk through before the disk is full, so the creation
    // fails at every step in turn until one round has enough. The same host serves all rounds and
    // must stand being used again.
    for (int allowed = 1;; ++allowed) {
        const FileWatch watch(FailChangesAfter(allowed, kDiskFull));
        const HRESULT status = TryCreate(u"qpa", host);
        // A failed creation may leave a file, but not one that opens: the archive is valid exactly
        // when the creation reported success.
        ASSERT_EQ(TryBrowse(path_), status == S_OK ? S_OK : ERR_QPA_HEADER_INVALID);
        if (status == S_OK)
            break;
        ASSERT_EQ(status, kDiskFull);
    }
}

TEST_F(Qpa, AWrongPasswordFailsTheItemsOrTheOpen)
{
    const Tree tree{{"a", ToBytes("a")}, {"b", {}}};
    const auto archive = Browse(MakeQpa(path_, tree, {.password = kPassword}));
    // The empty item fails too, so a wrong password is noticed even where there is no data to
    // decrypt.
    EXPECT_THAT(TestResults(archive, u"wrong"), ElementsAre(ERR_ITEM_PASSWORD, ERR_ITEM_PASSWORD));
    EXPECT_THAT(TestResults(archive, kPassword), ElementsAre(S_OK, S_OK));

    // With a hidden directory the list itself is encrypted. The password is then needed for the
    // open, while above the archive opened without one and only its items failed.
    MakeQpa(updated_, tree, {.password = kPassword, .hidesDirectory = true});
    EXPECT_EQ(TryBrowse(updated_, u"wrong"), ERR_QPA_FILEINFO_INVLAID);
    EXPECT_EQ(TryBrowse(updated_), E_ABORT);
}

TEST_F(Qpa, AnUpdateCopiesWhatItKeepsAndEncryptsWhatItAddsWithItsOwnPassword)
{
    const auto archive = Browse(MakeQpa(path_, tree_, {.password = kPassword, .comment = u"Kept"}));
    const auto host = UpdateOf(archive, {"text", "folder/"}, {{"new", ToBytes("new")}});
    host->password = u"another";
    ASSERT_EQ(Update(archive, host), S_OK);

    const auto updated = Browse(updated_);
    EXPECT_THAT(TestResults(updated, u"another"), ElementsAre(S_OK, ERR_ITEM_PASSWORD, S_OK));
    EXPECT_TRUE(SameTree(ExtractTree(updated, kPassword),
                         {{"new", ToBytes("new")}, {"text", tree_.at("text")}, {"folder/", {}}}));
    EXPECT_EQ(PropertyOf(updated, 0, kpidChunkSize).UInt64(), kChunk);
    // The comment comes with its closing null counted in, so c_str() is used to end the comparison
    // there.
    EXPECT_EQ(CommentOf(updated).c_str(), StringView(u"Kept"));
}

TEST_F(Qpa, AnUpdateAddsNothingInTheClearToAHiddenDirectory)
{
    const auto archive =
        Browse(MakeQpa(path_, tree_, {.password = kPassword, .hidesDirectory = true}), kPassword);
    // Random bytes, because packed data would not be found in the file even if it were left
    // unencrypted.
    const Tree added{{"new", RandomBytes(100)}};
    // The host gets no password of its own; what is added still has to be encrypted, and to open
    // with the password of the archive.
    ASSERT_EQ(Update(archive, UpdateOf(archive, {}, added)), S_OK);

    EXPECT_FALSE(Shows(updated_, added.at("new")));
    EXPECT_FALSE(Shows(updated_, BytesOf(StringView(u"new"))));
    // No password is given to the extraction: the one from the open has to serve the items as
    // well.
    EXPECT_TRUE(SameTree(ExtractTree(Browse(updated_, kPassword)), added));
}

TEST_F(Qpa, NoKeyIsUsedAgainByAnotherItemOrByAnUpdate)
{
    // Equal zeros, stored without packing, so that any difference between the encrypted beginnings
    // comes from the keys and nonces alone.
    const Bytes data(100);
    const auto archive = Browse(MakeQpa(path_, {{"a", data}, {"b", data}},
                                        {.level = 0, .password = kPassword, .hidesDirectory = true}),
                                kPassword);
    ASSERT_EQ(Update(archive, UpdateOf(archive, {}, {{"a", data}, {"b", data}})), S_OK);

    // Under one key and nonce, the same bytes would give the same ciphertext.
    std::set<Bytes> beginnings;
    for (const Bytes& file : {ReadFile(path_), ReadFile(updated_)}) {
        const Header header = *RecordAt<Header>(file);
        // The two items are of equal size, so 0, 1 and 2 halves of itemsSize lead to the first
        // item, the second item and whatever follows the items. Two files with three beginnings
        // each make the six different ones expected below.
        for (const uint64_t block : {0, 1, 2})
            beginnings.insert(Slice(file, header.ItemsOffset() + block * header.itemsSize / 2, 16));
    }
    EXPECT_EQ(beginnings.size(), 6u);
}

TEST_F(Qpa, AnUpdateCanRenameAnItemWithoutItsData)
{
    struct Renamer : UpdateHost {
        using UpdateHost::UpdateHost;
        // Answers that the data stays that of old item 0 while the properties come from the host.
        // The item of the host is empty, so its data would replace the text if it were asked for
        // by mistake.
        HRESULT GetUpdateItemInfo(uint32_t, int32_t* newData, int32_t* newProperties,
                                  uint32_t* old) noexcept override
        {
            *newData = *old = 0;
            *newProperties = 1;
            return S_OK;
        }
    };
    const auto archive = Browse(MakeQpa(path_, {{"old", tree_.at("text")}}));
    ASSERT_EQ(Update(archive, MakeObject<Renamer>(updated_, ItemsOf({{"new", {}}}))), S_OK);
    EXPECT_TRUE(SameTree(ExtractTree(Browse(updated_)), {{"new", tree_.at("text")}}));
}

TEST_F(Qpa, VolumesAreOpenedByTheFirstAndCannotBeUpdated)
{
    // The second is smaller than the header.
    for (const auto& [tree, volumeSize] : {std::pair{tree_, 50'000}, {{{"a", ToBytes("a")}}, 30}}) {
        const TempFolder volumes;
        const auto host = MakeObject<UpdateHost>(volumes / "x.qpa", ItemsOf(tree));
        host->volumeSize = volumeSize;
        ASSERT_EQ(TryCreate(u"qpa", host), S_OK);
        const Path first = volumes / "x.qpa.001";
        // The first volume is filled to the last byte, even when 30 bytes cannot hold the header
        // and it has to go on in the second.
        EXPECT_EQ(fs::file_size(first), volumeSize);

        const auto archive = Browse(first);
        EXPECT_EQ(FlagsOf(archive), ArchiveInfo::kVolume);
        EXPECT_TRUE(SameTree(ExtractTree(archive), tree));
        EXPECT_TRUE(SameTree(ReadMountedTree(Mount<IDVArchiveBase>(first)), tree));
        // Refused even though this update would keep and add nothing.
        EXPECT_EQ(Update(archive, UpdateOf(archive, {})), ERR_QPA_MODIYF_MUTLI_VOL_NOT_SUPPORT);
        // A later volume that is gone is reported by the open already, not only when an item in it
        // is read.
        fs::remove(volumes / "x.qpa.003");
        EXPECT_EQ(TryBrowse(first), StatusOf(SystemError::FileNotFound));
    }
}

TEST_F(Qpa, IsFoundBehindAStubWhichAnUpdateKeeps)
{
    const std::string bare(TextOf(ReadFile(MakeQpa(path_, tree_))));
    // The s suffix keeps the whole text: as a plain literal it would end at its first null byte.
    for (const std::string& stub : {Program(""), Program("\7\0\0\0a QPA\1b"s, /*wide=*/true)}) {
        // Bytes follow the archive as well, so its end cannot be taken from the end of the file.
        const Path program = WriteFile(folder_ / "setup.exe", stub + bare + "the program's signature");
        EXPECT_TRUE(SameTree(ReadMountedTree(Mount<IDVArchiveBase>(program)), tree_));
        const auto archive = Browse(program);
        EXPECT_EQ(FlagsOf(archive), ArchiveInfo::kSelfExtractor | ArchiveInfo::kUpdatable);
        ASSERT_EQ(Update(archive, UpdateOf(archive, {"text"})), S_OK);
        EXPECT_TRUE(SameBytes(Slice(ReadFile(updated_), 0, stub.size()), BytesOf(stub)));
        EXPECT_TRUE(SameTree(ExtractTree(Browse(updated_)), {{"text", tree_.at("text")}}));
    }
}

TEST_F(Qpa, ThreadsReadAnyRangeOfAMountedArchiveAfterOnePassword)
{
    const auto host = MakeObject<MountHost>();
    host->password.text = kPassword;
    const auto mounted = Mount<IDVArchiveBase>(MakeQpa(path_, tree_, {.password = kPassword}), host);
    Must(
        As<IDVModuleDynamicExtract>(mounted)->SetCallback(static_cast<IDVArchiveMountCallback*>(host.Get())));
    {
        std::vector<std::jthread> threads;
        // Two threads read the same item and one reads another, so both shared and separate chunks
        // are in use at once. The jthreads are joined at the end of this block, before timesAsked
        // is read.
        for (const char* name : {"text", "text", "noise"}) {
            // The data is captured by reference, which holds because the tree outlives the block.
            // The seed is the number of threads started before, 0, 1 and 2, so the runs differ
            // from each other but can be repeated.
            threads.emplace_back([&data = tree_.at(name), reader = ReaderOf(mounted, name),
                                  seed = threads.size()] {
                std::mt19937 random(seed);
                for (int turn = 0; turn < 200; ++turn) {
                    // Often at the edge of a chunk.
                    const size_t offset =
                        random() % (data.size() / kChunk + 1) * kChunk + random() % 3 * (random() % kChunk);
                    // From 1 byte to 128 KiB, which is four chunks.
                    const size_t size = size_t{1} << random() % 18;
                    ASSERT_TRUE(SameBytes(ReadItem(reader, offset, size), Slice(data, offset, size)));
                }
            });
        }
    }
    EXPECT_EQ(host->password.timesAsked, 1);
}

TEST_F(Qpa, AMountedReadTouchesOnlyItsChunk)
{
    const auto mounted = Mount<IDVArchiveBase>(MakeQpa(path_, tree_));
    const auto reader = ReaderOf(mounted, "text");
    uint64_t bytesRead = 0;
    // Set up only after the mount and the reader, so that what they read does not count.
    const FileWatch watch([&](const FileEvent& event) {
        bytesRead += event.size;
        return S_OK;
    });
    // Makes 32 reads, all inside the tenth chunk. Together they may take less than half a chunk
    // from the disk, so the packed chunk cannot be fetched anew for each of them.
    for (size_t offset = 9 * kChunk; offset < 10 * kChunk - 1000; offset += 1000)
        EXPECT_EQ(ReadItem(reader, offset, 1000), Slice(tree_.at("text"), offset, 1000));
    EXPECT_LT(bytesRead, kChunk / 2);
}

TEST_F(Qpa, TheChunksOfTheHighestLevelAreTooBigToMount)
{
    EXPECT_EQ(TryMount(MakeQpa(path_, tree_, {.level = 7})), S_OK);
    // One byte of data is enough to be refused: the level sets the size of the chunk, not the
    // item.
    EXPECT_EQ(TryMount(MakeQpa(path_, {{"a", ToBytes("a")}}, {.level = 9})), ERR_QPA_CHUNK_TOO_BIG);
}

} // namespace
} // namespace NTest
