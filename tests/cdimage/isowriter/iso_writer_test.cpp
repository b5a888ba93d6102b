/*
 * Builds ISO images from lists of items with TryCreate and examines them in two ways: by bytes at
 * known offsets, and by what 7z, bsdtar, xorriso and isoinfo make of them. The IsoWriter fixture
 * writes to one path, iso, so a second build in a test replaces the first and the extracting
 * helpers read the latest. Several tests of names give each file its position in the list as
 * content, which ties a changed name to the item it came from. Failure tests use hosts and streams
 * that give odd sizes or stop early, and look at what is left in the file.
 */
#include "frame/endian.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "support/engine.h"
#include "support/file_faults.h"
#include "support/programs.h"

#include <set>

using namespace NDVModule;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

namespace NTest {
namespace {

constexpr size_t kSector = kCookedSectorSize;
// The first 16 sectors are left blank, so the descriptors begin at sector 16: the primary one,
// with short names in capitals, then the Joliet one with 16-bit characters.
constexpr size_t kPrimary = 16 * kSector;
constexpr size_t kJoliet = 17 * kSector;

NewItem FolderItem(String path)
{
    return {.path = std::move(path), .attributes = FILE_ATTRIBUTE_DIRECTORY};
}

String Numbered(StringView text, int number)
{
    return String(text) + NPlatform::FromUtf8(std::to_string(number));
}

std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// Reads a 32-bit number stored low byte first. Within a descriptor, 80 is the size of the image in
// sectors, 132 the size of the path table, 140 its sector, and 158 and 166 the sector and size of
// the root directory.
uint32_t NumberAt(ByteView image, size_t offset)
{
    return RecordAt<Le32>(image, offset).value();
}

class IsoWriter : public testing::Test {
protected:
    template <class Host = UpdateHost>
    ComPtr<Host> HostOf(std::vector<NewItem> items) const
    {
        return MakeObject<Host>(iso, std::move(items));
    }

    Bytes Build(std::vector<NewItem> items) const
    {
        Must(TryCreate(u"ISO", HostOf(std::move(items))));
        return ReadFile(iso);
    }

    /// Builds an image of one-byte files.
    void BuildOfNames(const std::vector<std::string>& names) const
    {
        std::vector<NewItem> items;
        // The content is the item's position in one byte, so it tells up to 256 files apart.
        for (const std::string& name : names)
            items.push_back({NPlatform::FromUtf8(name), {static_cast<uint8_t>(items.size())}});
        Build(items);
    }

    /// Builds an image of one-byte files of the first names of the pairs, and gives the tree that readers
    /// should find: the same files under the second names.
    Tree BuildOfRenamed(const std::vector<std::pair<std::string, std::string>>& givenAndWritten) const
    {
        std::vector<std::string> names;
        Tree expected;
        for (const auto& [given, written] : givenAndWritten) {
            // names.size() is read before the push, so it equals the content that BuildOfNames
            // gives this file. A comparison of trees therefore checks who got which name, not just
            // which names exist.
            expected[written] = {static_cast<uint8_t>(names.size())};
            names.push_back(given);
        }
        BuildOfNames(names);
        return expected;
    }

    Tree Extracted(Command command) const
    {
        const TempFolder target;
        MustRun(command, {.folder = target.Get()});
        MustRun({"chmod", "-R", "u+rwX", target.Get()});
        return ReadTree(target.Get());
    }

    Tree ExtractedBy7z() const { return Extracted({"7z", "x", iso}); }

    void ExpectWritingFails(const ComPtr<UpdateHost>& host, HRESULT reason) const
    {
        // A failure while writing comes back as plain E_FAIL; its cause is found only in the
        // result given to the host.
        EXPECT_EQ(TryCreate(u"ISO", host), E_FAIL);
        EXPECT_THAT(host->results, ElementsAre(reason));
    }

    const TempFolder folder;
    const Path iso = folder / "image.iso";
};

TEST_F(IsoWriter, ATreeComesBackUnchangedThroughOtherPrograms)
{
    Tree tree{{"empty file", {}},
              {"empty folder/", {}},
              {"one byte", ToBytes("1")},
              {"one sector.bin", RandomBytes(kSector)},
              {"large.tar.gz", RandomBytes(700'001)},
              {"Report.TXT", ToBytes("upper")},
              {"report.txt", ToBytes("lower")},
              {"Größe 日本語/", {}},
              {"Größe 日本語/" + std::string(60, 'n') + ".txt", ToBytes("long")},
              {"many/", {}}};
    std::string deep;
    for (int level = 0; level < 12; ++level) {
        tree[deep += "level " + std::to_string(level) + "/"];
        tree[deep + "file"] = RandomBytes(3000, level);
    }
    for (int number = 0; number < 150; ++number) {
        const std::string name = "many/folder number " + std::to_string(number) + "/";
        tree[name];
        tree[name + "file"] = ToBytes(name);
    }
    Build(ItemsOf(tree));

    EXPECT_TRUE(SameTree(ExtractedBy7z(), tree));
    EXPECT_TRUE(SameTree(Extracted({"bsdtar", "-xf", iso}), tree));
    EXPECT_TRUE(
        SameTree(Extracted({"xorriso", "-osirrox", "on", "-indev", iso, "-extract", "/", "."}), tree));
    EXPECT_TRUE(SameBytes(ToBytes(MustRun({"isoinfo", "-i", iso, "-x", "/MANY/FOLDER NUMBER 99/FILE"})),
                          tree["many/folder number 99/file"]));
}

TEST_F(IsoWriter, TheEmptyImageHas23Sectors)
{
    const auto host = HostOf({});
    ASSERT_EQ(TryCreate(u"iso", host), S_OK);
    const Bytes image = ReadFile(iso);

    // 16 blank sectors, 3 of descriptors, 2 path tables and 2 root directories make 23.
    ASSERT_EQ(image.size(), 23 * kSector);
    EXPECT_TRUE(IsAllZeros(Slice(image, 0, kPrimary)));
    for (const auto& [descriptor, pathTable, root] : {std::tuple(kPrimary, 19u, 21u), {kJoliet, 20u, 22u}}) {
        EXPECT_EQ(NumberAt(image, descriptor + 80), 23);
        // A path table with only the root is one record of 10 bytes: 8 fixed, one of name and one
        // of padding. The root's record of 34 bytes appears both in the descriptor and as the
        // first entry of the root directory, and the two must agree.
        EXPECT_EQ(NumberAt(image, descriptor + 132), 10);
        EXPECT_EQ(NumberAt(image, descriptor + 140), pathTable);
        EXPECT_EQ(NumberAt(image, pathTable * kSector + 2), root);
        EXPECT_EQ(Slice(image, descriptor + 156, 34), Slice(image, root * kSector, 34));
    }
    const std::string description = MustRun({"isoinfo", "-d", "-i", iso});
    for (const char* line :
         {"Volume id: ISO\n", "Publisher id: Tarvolo software\n", "Joliet with UCS level 3"})
        EXPECT_THAT(description, HasSubstr(line));
    EXPECT_EQ(host->progress.total, 0);
    EXPECT_THAT(host->results, ElementsAre(S_OK));
}

TEST_F(IsoWriter, TheLabelKeepsSixteenCharactersAndWholeOnesOnly)
{
    const auto host = HostOf({});
    host->label = String(16, u'日');
    ASSERT_EQ(TryCreate(u"ISO", host), S_OK);
    const Bytes image = ReadFile(iso);

    // One 日 takes 3 bytes in UTF-8: ten fill 30 of the 32, an eleventh would be split, so spaces
    // follow. The Joliet field holds 16 characters of 2 bytes, so the whole label fits.
    EXPECT_EQ(Slice(image, kPrimary + 40, 32), ToBytes("日日日日日日日日日日  "));
    EXPECT_TRUE(SameBytes(Slice(image, kJoliet + 40, 32), BytesOf(std::vector<Be16>(16, u'日'))));
}

TEST_F(IsoWriter, PathTablesListDirectoriesLevelByLevelAndDataFollowsTheTree)
{
    const Bytes image = Build({{u"b\\z\\3", ToBytes("3")},
                               {u"c", ToBytes("4")},
                               {u"A\\y\\1", ToBytes("1")},
                               {u"b\\a", ToBytes("2")},
                               FolderItem(u"A\\x\\")});

    const auto directory = [](const std::string& pattern) { return testing::MatchesRegex(" +" + pattern); };
    // Six directories with names of one byte give 6 * 10 = 60 bytes. Each line shows a directory's
    // number, its parent's number and its sector in hexadecimal: 0x15 is 21, right after the two
    // path tables at 19 and 20.
    EXPECT_THAT(LinesOf(MustRun({"isoinfo", "-p", "-i", iso})),
                ElementsAre(HasSubstr("block 19, size 60"), directory("1: +1 15 "), directory("2: +1 16 A"),
                            directory("3: +1 17 B"), directory("4: +2 18 X"), directory("5: +2 19 Y"),
                            directory("6: +3 1a Z")));
    // Each of the six directories exists once per tree, filling sectors 21 to 32, so the files
    // start at 33. Their data is laid out depth first: b\z\3 comes before c, though c lies higher
    // up.
    ASSERT_EQ(image.size(), (21 + 2 * 6 + 4) * kSector);
    for (size_t file = 0; file < 4; ++file) {
        Bytes sector(kSector);
        sector[0] = '1' + file;
        EXPECT_TRUE(SameBytes(Slice(image, (33 + file) * kSector, kSector), sector));
    }
}

TEST_F(IsoWriter, WhatWouldEndExactlyAtTheEndOfASectorTakesAnother)
{
    // Joliet records of 60 bytes: with "." and "..", 33 of them make 2048.
    std::vector<NewItem> files;
    for (int number = 100; number < 133; ++number)
        files.push_back({Numbered(u"0123456789", number)});
    // A record takes 33 bytes and 2 for each of 13 characters, rounded up from 59 to 60; 33 * 60 +
    // 2 * 34 = 2048. The exactly full directory is given a second sector, and one file fewer
    // brings it back to one.
    EXPECT_EQ(NumberAt(Build(files), kJoliet + 166), 2 * kSector);
    files.pop_back();
    EXPECT_EQ(NumberAt(Build(files), kJoliet + 166), kSector);

    // Joliet path records of 20 bytes, and of 10 and 18 for the root and the first.
    std::vector<NewItem> folders{FolderItem(u"first")};
    for (int number = 100; number < 201; ++number)
        folders.push_back(FolderItem(Numbered(u"dir", number)));
    const Bytes image = Build(folders);
    // 10 + 18 + 101 * 20 = 2048. The recorded size stays at one sector, yet the primary root
    // directory begins two sectors after the start of this table, so a spare one lies between.
    ASSERT_EQ(NumberAt(image, kJoliet + 132), kSector);
    EXPECT_EQ(NumberAt(image, kPrimary + 158), NumberAt(image, kJoliet + 140) + 2);
}

TEST_F(IsoWriter, NamesAreSortedAndHaveShortFormsInCapitalsThatAreNumberedWhereTheyMeet)
{
    // Case, the cut to 30 characters and the cut of the extension make names meet that differ in Joliet.
    const std::vector<std::string> names{"b",
                                         "_a",
                                         "A",
                                         "report.txt",
                                         "Report.TXT",
                                         "report~1.txt",
                                         "archive.tar.gz",
                                         "archive.tar.bz2",
                                         "My File.jpeg",
                                         "My File.jpe",
                                         ".profile",
                                         std::string(40, 'x') + ".txt",
                                         std::string(41, 'x') + ".txt",
                                         "é"};
    BuildOfNames(names);
    // Names are split at the first dot, and the extension is cut to 3 characters. _A ahead of A
    // fits a comparison in small letters, as _ sorts before a but after A. Numbers run on through
    // the folder: ~1, ~2, then ~3 for Report.TXT, while report~1.txt keeps its own name. With 41
    // x's the stem is cut to 24, so that ~4.TXT still ends at 30 characters.
    EXPECT_THAT(LinesOf(MustRun({"isoinfo", "-f", "-i", iso})),
                ElementsAre("/.PRO", "/_A", "/A", "/ARCHIVE.TAR", "/ARCHIVE~1.TAR", "/B", "/MY FILE.JPE",
                            "/MY FILE~2.JPE", "/REPORT.TXT", "/REPORT~3.TXT", "/REPORT~1.TXT",
                            "/" + std::string(26, 'X') + ".TXT", "/" + std::string(24, 'X') + "~4.TXT",
                            "/é"));
    EXPECT_THAT(MustRun({"isoinfo", "-f", "-J", "-i", iso}), HasSubstr("/report.txt\n/Report.TXT\n"));
    // A reader of the ISO 9660 names alone finds every file.
    EXPECT_EQ(Extracted({"bsdtar", "--options", "!joliet", "-xf", iso}).size(), names.size());
}

TEST_F(IsoWriter, LongNamesAreShortenedAndSteppedApart)
{
    const auto times = [](size_t count, char letter) { return std::string(count, letter); };
    // Without an extension the limit is 65 characters; with one, the stem is cut to 61 and the
    // extension to 3. When two names meet, a character of the later one is stepped on: a to b, 9
    // to A, z round to 0. The step from [ passes over the backslash and the one from ) over the
    // asterisk. The emoji takes two 16-bit units, of which only one would fit after 64 letters, so
    // it is dropped entirely.
    const std::vector<std::pair<std::string, std::string>> givenAndShortened{
        {times(65, 'k'), times(65, 'k')},
        {times(65, 'd') + ".data", times(61, 'd') + ".dat"},
        {times(66, 'a'), times(65, 'a')},
        {times(67, 'a'), times(64, 'a') + "b"},
        {times(70, '9') + ".gz", times(61, '9') + ".gz"},
        {times(71, '9') + ".gz", times(60, '9') + "A.gz"},
        {"v1." + times(70, 'z'), "v1.zzz"},
        {"v1." + times(71, 'z'), "v1.zz0"},
        // Neither a step nor a cut may leave a separator or half a character.
        {"v2.ab" + times(70, '['), "v2.ab["},
        {"v2.ab" + times(71, '['), "v2.ab]"},
        {"v3.ab" + times(70, ')'), "v3.ab)"},
        {"v3.ab" + times(71, ')'), "v3.ab+"},
        {times(64, 'e') + "😀", times(64, 'e')}};

    const Tree expected = BuildOfRenamed(givenAndShortened);
    EXPECT_TRUE(SameTree(ExtractedBy7z(), expected));
}

TEST_F(IsoWriter, WhatReadersTakeForAVersionOrAPathBecomesAnUnderscore)
{
    // A name that is an item's own keeps it; a changed one that meets another is numbered.
    const std::vector<std::pair<std::string, std::string>> givenAndWritten{
        {"v", "v"},
        {"v;1", "v_1~1"},
        {"v_1", "v_1"},
        {"a:b", "a_b"},
        {"a*b", "a_b~2"},
        {"q?", "q_"},
        {"tab\tname", "tab_name"},
        {"semi;colon.txt", "semi_colon.txt"},
        {"bell\x07", "bell_"}};
    // Of a:b and a*b neither keeps its own name: the first in the list gets a_b and the other the
    // next number, 2, as 1 went to v;1.
    const Tree expected = BuildOfRenamed(givenAndWritten);

    EXPECT_TRUE(SameTree(ExtractedBy7z(), expected));
    EXPECT_THAT(LinesOf(MustRun({"isoinfo", "-f", "-J", "-i", iso})),
                ElementsAre("/a_b", "/a_b~2", "/bell_", "/q_", "/semi_colon.txt", "/tab_name", "/v", "/v_1",
                            "/v_1~1"));
    EXPECT_THAT(LinesOf(MustRun({"isoinfo", "-f", "-i", iso})),
                ElementsAre("/A_B", "/A_B~2", "/BELL_", "/Q_", "/SEMI_COLON.TXT", "/TAB_NAME", "/V", "/V_1",
                            "/V_1~1"));
}

TEST_F(IsoWriter, ANameThatIsNoTextOrIsTheByteOneGoesInWithAnUnderscoreForEachByte)
{
    // Names on disk that are not UTF-8 come with each byte that is no character as half a pair.
    const String notUtf8 = String(u"bad") + char16_t(0xDCFF) + char16_t(0xDCFE);
    // In a directory record the single byte 1 as a name means the parent folder, so such a file
    // name cannot go in as it is. Each unpaired half becomes one underscore, while the full pair
    // in the last entry stays whole. bad__ is an item's own name, so the first notUtf8 item is
    // numbered; with .txt nothing clashes.
    const std::pair<String, std::string> givenAndWritten[] = {{u"\1", "_"},
                                                              {u"a\1", "a_"},
                                                              {notUtf8, "bad__~1"},
                                                              {u"bad__", "bad__"},
                                                              {notUtf8 + u".txt", "bad__.txt"},
                                                              {String(u"x") + char16_t(0xD83D) + u"y", "x_y"},
                                                              {u"\U0001F600", "\U0001F600"}};
    std::vector<NewItem> items;
    Tree expected;
    for (const auto& [given, written] : givenAndWritten) {
        expected[written] = {static_cast<uint8_t>(items.size())};
        items.push_back({given, {static_cast<uint8_t>(items.size())}});
    }
    Build(items);

    EXPECT_TRUE(SameTree(ExtractedBy7z(), expected));
    EXPECT_TRUE(SameTree(Extracted({"bsdtar", "-xf", iso}), expected));
    EXPECT_TRUE(
        SameTree(Extracted({"xorriso", "-osirrox", "on", "-indev", iso, "-extract", "/", "."}), expected));
    EXPECT_THAT(LinesOf(MustRun({"isoinfo", "-f", "-i", iso})),
                testing::IsSupersetOf({"/_", "/A_", "/BAD__", "/BAD__~1", "/BAD__.TXT", "/X_Y"}));
}

TEST_F(IsoWriter, NoTwoSiblingsShareANameHoweverManyCollide)
{
    const std::string stem(70, 'n');
    std::vector<std::string> names;
    for (int number = 0; number < 200; ++number)
        names.push_back(stem + std::to_string(number) + ".txt");
    // These fit as they are, and come last: a shortened name and a numbered one have to make way.
    const std::string likeShortened = names.emplace_back(stem.substr(0, 61) + ".txt");
    // 59 + 2 characters fill the stem's 61 as a numbered name would. Both names are kept as
    // copies, because emplace_back may move the strings held by the vector.
    const std::string likeNumbered = names.emplace_back(stem.substr(0, 59) + "~1.txt");
    BuildOfNames(names);

    const Tree tree = ExtractedBy7z();
    std::set<Bytes> contents;
    for (const auto& [name, data] : tree) {
        EXPECT_LE(name.size(), 65);
        contents.insert(data);
    }
    EXPECT_EQ(contents.size(), names.size());
    EXPECT_EQ(tree.at(likeShortened), Bytes{200});
    EXPECT_EQ(tree.at(likeNumbered), Bytes{201});
    // File 1 collides too and has the last t of its extension stepped to u.
    EXPECT_EQ(tree.at(stem.substr(0, 61) + ".txu"), Bytes{1});
}

/// Sets the zone of local time while it lives.
class TimeZone {
public:
    // The earlier value is copied at once, since the text that getenv points to may change with
    // setenv. The zone belongs to the whole process, so no other thread should depend on local
    // time meanwhile.
    explicit TimeZone(const char* zone)
    {
        if (const char* earlier = getenv("TZ"))
            earlier_ = earlier;
        Set(zone);
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;
    ~TimeZone() { Set(earlier_ ? earlier_->c_str() : nullptr); }

private:
    static void Set(const char* zone)
    {
        if (zone)
            setenv("TZ", zone, 1);
        else
            unsetenv("TZ");
        tzset();
    }

    std::optional<std::string> earlier_;
};

TEST_F(IsoWriter, DatesAreLocalAndAFolderThatIsNoItemIsDatedAtTheBuild)
{
    const TimeZone local("Europe/Berlin");
    const Bytes image = Build({{u"implied\\file"}, {u"named\\file"}, FolderItem(u"named")});
    // Sector 21 is the primary root directory. Its first two records, for itself and its parent,
    // take 34 bytes each, so implied starts at 68 and, being 33 + 7 = 40 bytes long, named at 108.
    // The 7 date bytes lie 18 into a record.
    const auto dateOfRecord = [&](size_t offset) { return Slice(image, 21 * kSector + offset + 18, 7); };

    Bytes expected;
    // The first byte counts years from 1900, so the 1 put before the two-digit year turns 20 into
    // 120. The final 8 is the offset of summer time, two hours, in quarter hours.
    std::istringstream fields(MustRun({"date", "-d", "@1600000000", "+1%y %m %d %H %M %S 8"}));
    for (int field = 0; fields >> field;)
        expected.push_back(field);
    EXPECT_EQ(dateOfRecord(2 * 34), dateOfRecord(0));
    EXPECT_GT(dateOfRecord(0), expected);
    EXPECT_EQ(dateOfRecord(2 * 34 + 40), expected);
}

TEST_F(IsoWriter, DatesAreLocalWithTheirOffsetSoThatReadersSeeTheSameInstant)
{
    constexpr int64_t kNoonAtGreenwich = 1'717'243'200; // 1 June 2024
    // The local time, and its offset in quarter hours. Beyond 13 hours ahead a date cannot say so: it is
    // given at Greenwich.
    for (const auto& [zone, hour, minute, offset] :
         {std::tuple<const char*, uint8_t, uint8_t, int8_t>("UTC", 12, 0, 0),
          {"Asia/Tokyo", 21, 0, 36},
          {"America/St_Johns", 9, 30, -10},
          {"Asia/Kathmandu", 17, 45, 23},
          {"Pacific/Kiritimati", 12, 0, 0}}) {
        SCOPED_TRACE(zone);
        const TimeZone local(zone);
        const Bytes image =
            Build({{.path = u"file", .data = {1}, .time = NPlatform::FromUnixTime({kNoonAtGreenwich, 0})}});

        const auto offsetByte = static_cast<uint8_t>(offset);
        EXPECT_EQ(Slice(image, 21 * kSector + 2 * 34 + 18, 7),
                  (Bytes{124, 6, 1, hour, minute, 0, offsetByte}));
        // The image is dated when it was made, which may lie in another season.
        const time_t now = time(nullptr);
        tm today{};
        localtime_r(&now, &today);
        // An offset of 0 in the table covers Kiritimati as well, which is 14 hours ahead and
        // therefore dated at Greenwich.
        const auto offsetToday = static_cast<uint8_t>(offset == 0 ? 0 : today.tm_gmtoff / (15 * 60));
        // The descriptor's dates at 813 and 830 are 17 bytes long, and the last byte is the
        // offset.
        for (const size_t descriptor : {kPrimary, kJoliet})
            for (const size_t date : {813u, 830u})
                EXPECT_EQ(image[descriptor + date + 16], offsetToday);
        for (const Command& extract : std::initializer_list<Command>{
                 {"7z", "x", iso},
                 {"bsdtar", "-xf", iso},
                 {"xorriso", "-osirrox", "on", "-indev", iso, "-extract", "/", "."}}) {
            const TempFolder target;
            MustRun(extract, {.folder = target.Get()});
            EXPECT_EQ(
                std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::file_clock::to_sys(last_write_time(target / "file")).time_since_epoch())
                    .count(),
                kNoonAtGreenwich)
                << extract[0];
        }
    }
}

TEST_F(IsoWriter, ATimeBeyondTheYearsOfADateIsTheNearestThatItHolds)
{
    const TimeZone local("UTC");
    const Bytes image =
        Build({{.path = u"early", .data = {1}, .time = FILETIME{}},
               {.path = u"late", .data = {2}, .time = NPlatform::FromUnixTime({7'258'118'400, 0})}}); // 2200
    const size_t early = 21 * kSector + 2 * 34;
    // The zero FILETIME is the year 1601 and becomes the first instant of 1900; 2200 becomes the
    // last second of 1900 + 255 = 2155. The record of early takes 33 + 5 = 38 bytes, which is
    // where late begins.
    EXPECT_EQ(Slice(image, early + 18, 7), (Bytes{0, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(Slice(image, early + 38 + 18, 7), (Bytes{255, 12, 31, 23, 59, 59, 0}));
    const std::string listing = MustRun({"7z", "l", "-slt", iso});
    EXPECT_THAT(listing, HasSubstr("Modified = 1900-01-01 00:00:00\n"));
    EXPECT_THAT(listing, HasSubstr("Modified = 2155-12-31 23:59:59\n"));
}

/// Gives its first item another size, and a stream that it sets.
struct OddItemHost : UpdateHost {
    using UpdateHost::UpdateHost;

    std::optional<uint64_t> size;
    HRESULT streamStatus = S_OK;
    ComPtr<ISequentialInStream> stream;

    // The index is not looked at: a size that is set holds for every item, which the test of
    // sector numbers relies on with 4096 of them.
    HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) noexcept override
    {
        return id == kpidSize && size ? Answer(value, *size) : UpdateHost::GetProperty(index, id, value);
    }

    HRESULT GetStream(uint32_t, uint32_t*, ISequentialInStream** out) noexcept override
    {
        *out = ComPtr(stream).Detach();
        return streamStatus;
    }
};

/// Delivers its bytes a few at a time, and then answers with `atEnd`.
class TricklingStream final : public MemoryInStream {
public:
    TricklingStream(ByteView data, HRESULT atEnd) : MemoryInStream(data), atEnd_(atEnd) {}

    HRESULT Read(void* data, uint32_t size, uint32_t* done) noexcept override
    {
        // 700 does not divide a sector, so the writer has to gather several reads for each. A read
        // that yields nothing answers with atEnd_, which decides between a plain end and a
        // failure.
        RETURN_IF_FAILED(MemoryInStream::Read(data, std::min(size, 700u), done));
        return *done == 0 ? atEnd_ : S_OK;
    }

private:
    HRESULT atEnd_;
};

TEST_F(IsoWriter, AFileTakesItsSizeFromItsStreamAndProgressCountsEverySector)
{
    // A file that has grown since its size was taken keeps that size, and no byte beyond it.
    const Bytes data = RandomBytes(400'000);
    const auto host = HostOf<OddItemHost>({{u"file"}});
    host->size = 300'001;
    host->stream = MakeObject<TricklingStream>(data, S_OK);
    ASSERT_EQ(TryCreate(u"ISO", host), S_OK);

    EXPECT_TRUE(SameTree(ExtractedBy7z(), {{"file", Slice(data, 0, 300'001)}}));
    const Bytes image = ReadFile(iso);
    // 300,001 bytes leave 993 in the last sector, so 1055 zeros follow.
    const size_t tail = kSector - 300'001 % kSector;
    EXPECT_TRUE(IsAllZeros(Slice(image, image.size() - tail, tail)));
    std::vector<uint64_t> sectorEnds;
    while (sectorEnds.size() < image.size() / kSector)
        sectorEnds.push_back((sectorEnds.size() + 1) * kSector);
    // Progress runs over the whole image, 23 sectors of structure and 147 of data, while the total
    // is the file's size alone; the completed count thus ends at 348,160, beyond 300,001.
    EXPECT_THAT(host->progress.completed, ElementsAreArray(sectorEnds));
    EXPECT_EQ(host->progress.total, 300'001);
}

TEST_F(IsoWriter, AStreamThatEndsBeforeItsSizeFails)
{
    // One that has shrunk would leave zeros in the image in place of the bytes that it lost.
    for (const uint64_t size : {uint64_t{300'001}, uint64_t{2 * kSector}}) {
        // One size ends inside a sector and one exactly at its end; both streams are a single byte
        // short.
        const Bytes data = RandomBytes(size - 1);
        const auto host = HostOf<OddItemHost>({{u"file"}});
        host->size = size;
        host->stream = MakeObject<TricklingStream>(data, S_OK);
        ExpectWritingFails(host, StatusOf(SystemError::EndOfFile));
    }
}

TEST_F(IsoWriter, AFailureWhileWritingIsReportedAndLeavesWhatWasWritten)
{
    const std::vector<NewItem> items{{u"file", RandomBytes(1 * MiB)}};

    const auto cancelling = HostOf(items);
    cancelling->progress.cancelAt = 30 * kSector;
    ExpectWritingFails(cancelling, E_ABORT);
    // Progress for sector 30 is given before that sector reaches the file, so cancelling there
    // leaves 29.
    EXPECT_EQ(file_size(iso), 29 * kSector);

    const Bytes firstSectors = RandomBytes(2 * kSector);
    const auto failingStream = HostOf<OddItemHost>(items);
    failingStream->stream = MakeObject<TricklingStream>(firstSectors, kIoError);
    ExpectWritingFails(failingStream, kIoError);
    // The two sectors delivered follow 23 of structure, which makes 25.
    EXPECT_EQ(file_size(iso), 25 * kSector);

    // No stream is set here, so the writer receives null together with S_OK.
    ExpectWritingFails(HostOf<OddItemHost>(items), E_FAIL);
    const auto refusing = HostOf<OddItemHost>(items);
    refusing->streamStatus = StatusOf(SystemError::AccessDenied);
    ExpectWritingFails(refusing, refusing->streamStatus);

    ExpectWritingFails(MakeObject<UpdateHost>(folder / "missing/image.iso"), E_FAIL);
    for (const int writes : {0, 2, 4}) {
        const FileWatch watch(FailChangesAfter(writes, kDiskFull));
        ExpectWritingFails(HostOf(items), kDiskFull);
    }
}

TEST_F(IsoWriter, WhatAnImageCannotHoldFailsBeforeTheFileIsTouched)
{
    WriteFile(iso, "earlier");
    // Each path is built beside an item that is a plain file called file, which is why nothing can
    // lie below it. The explicit length 3 keeps the zero character from ending its string early.
    for (const String& path :
         {String(), String(u"\\a"), String(u"a\\\\b"), String(u"a\\..\\b"), String(u"../a"),
          String(u"a\0b", 3), String(260, u'n'), String(u"file\\below")})
        EXPECT_EQ(TryCreate(u"ISO", HostOf({{u"file"}, {path}})), E_INVALIDARG) << NPlatform::ToUtf8(path);

    const auto huge = HostOf<OddItemHost>({{u"file"}});
    huge->size = 2 * GiB;
    EXPECT_EQ(TryCreate(u"ISO", huge), E_FAIL);

    const auto beyondSectorNumbers = HostOf<OddItemHost>({});
    beyondSectorNumbers->size = 2 * GiB - 1;
    // Each file of 2 GiB - 1 rounds up to 2^20 sectors; 4096 of them need 2^32, more than 32-bit
    // sector numbers can address.
    for (int number = 0; number < 4096; ++number)
        beyondSectorNumbers->items.push_back({Numbered(u"", number)});
    ExpectWritingFails(beyondSectorNumbers, E_FAIL);
    EXPECT_EQ(ReadFile(iso), ToBytes("earlier"));
}

TEST_F(IsoWriter, MoreFoldersThanAPathTableNumbersAreWrittenAsOtherWritersDo)
{
    // Its parents are numbered in 16 bits, which keep the low bits of greater numbers.
    std::vector<NewItem> folders;
    for (int number = 1; number <= 65'540; ++number) {
        // Five digits with leading zeros make the sorted order the numerical one. The root is
        // number 1, so d65540 is number 65,541.
        std::string name = std::to_string(number);
        folders.push_back(FolderItem(NPlatform::FromUtf8("d" + std::string(5 - name.size(), '0') + name)));
    }
    for (const StringView path : {u"d00001\\sub1", u"d65540\\sub", u"d65540\\sub\\deeper"})
        folders.push_back(FolderItem(String(path)));
    Build(folders);

    const std::vector<std::string> pathTable = LinesOf(MustRun({"isoinfo", "-p", "-i", iso}));
    ASSERT_EQ(pathTable.size(), 1 + 65'544);
    // As the parent of SUB, 65,541 keeps only 65,541 - 65,536 = 5, and for DEEPER 65,543 becomes
    // 7. SUB1 lies under d00001, whose number 2 fits.
    EXPECT_THAT(std::vector(pathTable.end() - 4, pathTable.end()),
                ElementsAre(testing::MatchesRegex(" *65541: +1 [0-9a-f]+ D65540"),
                            testing::MatchesRegex(" *65542: +2 [0-9a-f]+ SUB1"),
                            testing::MatchesRegex(" *65543: +5 [0-9a-f]+ SUB"),
                            testing::MatchesRegex(" *65544: +7 [0-9a-f]+ DEEPER")));
    EXPECT_THAT(MustRun({"7z", "l", iso}), HasSubstr("d65540/sub/deeper\n"));
    EXPECT_THAT(MustRun({"xorriso", "-indev", iso, "-find", "/d65540"}), HasSubstr("'/d65540/sub/deeper'"));

    // So deep a tree must not be walked by recursion.
    String deep;
    for (int level = 0; level < 65'535; ++level)
        deep += u"d\\";
    // 65,535 levels and the root give 65,536 directories in each tree, one sector apiece. 65,536 *
    // 10 bytes fill exactly 320 sectors, hence the spare one for Joliet.
    const Bytes image = Build({FolderItem(deep)});
    // Each path table has 65,536 records of 10 bytes, and the Joliet one a spare sector behind them.
    EXPECT_EQ(image.size(), (19 + 320 + 321 + 2 * 65'536) * kSector);
}

TEST_F(IsoWriter, ThreadsBuildImagesAtOnce)
{
    std::vector<Tree> trees(2);
    for (int number = 0; number < 200; ++number)
        trees[number % 2]["file " + std::to_string(number)] = RandomBytes(10'000, number);
    const auto pathOf = [&](size_t index) { return folder / (std::to_string(index) + ".iso"); };
    {
        // The inner block joins the builders before the images are read. index is captured by
        // value because the loop changes it while threads run.
        std::vector<std::jthread> builders;
        for (size_t index = 0; index < trees.size(); ++index)
            builders.emplace_back([&, index] {
                EXPECT_EQ(TryCreate(u"ISO", MakeObject<UpdateHost>(pathOf(index), ItemsOf(trees[index]))),
                          S_OK);
            });
    }
    for (size_t index = 0; index < trees.size(); ++index)
        EXPECT_TRUE(SameTree(Extracted({"7z", "x", pathOf(index)}), trees[index]));
}

} // namespace
} // namespace NTest
