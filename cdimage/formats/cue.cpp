/*
 * Turns a cue sheet into a table of contents and, for a sheet opened itself, a list of data files.
 * The bytes are decoded to text, then `ParseCueText` goes through it line by line and hands FILE,
 * TRACK and INDEX lines to their parsers. These share a `CueParseContext`: only INDEX 01 adds a
 * track, and the TRACK and FILE lines check their own order against the number of tracks added so
 * far. The readers that want only tracks run the same loop with FILE lines switched off.
 */
#include "cdimage/formats/cue.h"

#include "cdimage/formats/companion.h"
#include "cdimage/formats/foreign_audio.h"
#include "cdimage/formats/signature.h"
#include "frame/endian.h"
#include "platform/text.h"

namespace NISO {
namespace {

constexpr uint64_t kLargestSheet = 1 * MiB;
constexpr size_t kLongestLine = 359;
constexpr StringView kBlanks = u" \t";
constexpr std::string_view kUtf16Mark = "\xFF\xFE";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// Encodings.

String FromUtf16(ByteView bytes)
{
    String text;
    for (ByteReader reader(bytes); const auto unit = reader.Take<Le16>();)
        text += static_cast<WCHAR>(*unit);
    return text;
}

/// Nothing for a text that says it is UTF-8 and is not.
std::optional<String> DecodeSheet(ByteView bytes)
{
    std::string_view text = TextOf(bytes);
    if (text.starts_with(kUtf16Mark))
        return FromUtf16(bytes.subspan(kUtf16Mark.size()));
    // UTF-16 has to be dealt with before this cut: its Latin letters have a zero high byte, so the
    // text would end after the first one.
    text = text.substr(0, text.find('\0'));
    if (!text.starts_with(kUtf8Mark))
        return NPlatform::FromAnsi(text);
    text.remove_prefix(kUtf8Mark.size());
    return NPlatform::IsValidUtf8(text) ? std::optional(NPlatform::FromUtf8(text)) : std::nullopt;
}

HRESULT LoadSheet(StringView path, String& text)
{
    Bytes bytes;
    RETURN_IF_FAILED(ReadSmallFile(path, kLargestSheet, bytes));
    auto decoded = DecodeSheet(bytes);
    if (!decoded)
        return ERR_NOT_THIS_FORMAT;
    text = std::move(*decoded);
    return S_OK;
}

/// Tells UTF-16 that has no byte-order mark.
bool CueTextHasIndex(StringView text)
{
    // Single-byte text read as UTF-16 has two letters in each unit, "IN" becoming 0x4E49, so the
    // word is found only if the bytes really were UTF-16.
    return NPlatform::ToUpper(text).find(u"INDEX") != String::npos;
}

// The pieces of a line. Each `Take` moves past what it has recognised.

void Skip(StringView& line, size_t count)
{
    // The clamp lets callers pass `npos` or one past the end: a line of nothing but blanks becomes
    // empty, and the last line of a sheet needs no newline.
    line.remove_prefix(std::min(count, line.size()));
}

void SkipBlanks(StringView& line)
{
    Skip(line, line.find_first_not_of(kBlanks));
}

// Matches a prefix in any case, not a whole word, so "TRACK01" is taken like "TRACK 01". On a
// mismatch only the blanks are gone, so the next word can be tried on the same line.
bool TakeWord(StringView& line, StringView word)
{
    SkipBlanks(line);
    if (!NPlatform::StartsWithNoCase(line, word))
        return false;
    Skip(line, word.size());
    return true;
}

/// One digit or two.
std::optional<uint8_t> TakeNumber(StringView& line)
{
    SkipBlanks(line);
    const StringView field = line.substr(0, 2);
    std::optional<uint8_t> number;
    // `field` is a view of its own, so moving `line` on does not disturb the loop. "7:30" gives 7
    // and leaves ":30"; "123" gives 12 and leaves "3"; with no digit the result stays empty.
    for (const WCHAR digit : field.substr(0, field.find_first_not_of(u"0123456789"))) {
        number = static_cast<uint8_t>(number.value_or(0) * 10 + (digit - u'0'));
        Skip(line, 1);
    }
    return number;
}

std::optional<Msf> TakeTime(StringView& line)
{
    Msf time{};
    const auto takeField = [&](uint8_t& field) {
        const auto number = TakeNumber(line);
        field = number.value_or(0);
        return number.has_value();
    };
    // The order of evaluation is the order of the fields, and it stops at the first one missing.
    // Blanks may stand around the colons. Minutes have no limit but their two digits, while 60
    // seconds or 75 frames are refused.
    const bool isComplete = takeField(time.minute) && TakeWord(line, u":") && takeField(time.second) &&
                            TakeWord(line, u":") && takeField(time.frame);
    if (!isComplete || time.second >= kSecondsPerMinute || time.frame >= kFramesPerSecond)
        return std::nullopt;
    return time;
}

std::optional<StringView> CutFileName(StringView line)
{
    SkipBlanks(line);
    const bool quoted = TakeWord(line, u"\"");
    const size_t end = line.find_first_of(quoted ? u"\"" : kBlanks);
    // When no closing quote or blank is found, `end` is `npos` and fails the length test. An
    // unquoted name must therefore be followed by a blank, and an empty one is refused too. The
    // view returned points into the caller's text, on which `CutFileType` relies.
    return end != 0 && end < MAX_PATH ? std::optional(line.substr(0, end)) : std::nullopt;
}

/// The word after the name, which says how the file holds its sectors.
StringView CutFileType(StringView afterKeyword)
{
    // Not checked, because `ResolveCueFileName` has already cut a name from the same text and
    // failed if there was none. Keep that order in `ParseCueFileLine`.
    const auto name = CutFileName(afterKeyword);
    StringView rest = afterKeyword.substr(name->data() + name->size() - afterKeyword.data());
    Skip(rest, rest.starts_with(u'"') ? 1 : 0);
    SkipBlanks(rest);
    // Lines are split at the newline alone, so the type may still have a carriage return behind
    // it.
    return rest.substr(0, rest.find_first_of(u" \t\r"));
}

/// Sound in a container that nothing here knows would play as noise. A file that nothing marks as such is
/// read as it is only where its sheet says that it is bare, or says nothing, and its name is no sound's.
HRESULT RequireBareSectors(StringView afterKeyword, StringView path)
{
    const StringView type = CutFileType(afterKeyword);
    const bool isContainer = NPlatform::EqualsNoCase(type, u"AIFF") || NPlatform::EqualsNoCase(type, u"MP3");
    return isContainer || IsNamedLikeAudio(path) ? ForeignAudioStatusByName(path, type) : S_OK;
}

// The lines.

HRESULT ResolveCueFileName(StringView afterKeyword, StringView sheetPath, String& path)
{
    const auto name = CutFileName(afterKeyword);
    if (!name)
        return ERR_IMAGE_CUE_ILLEGAL;
    // A relative name is a path from the sheet's folder, whichever its separators.
    const bool isWholePath = NPlatform::IsAbsolutePath(*name);
    const String named = String(isWholePath ? StringView() : NPlatform::FolderOf(sheetPath)).append(*name);
    if (named.size() >= MAX_PATH)
        return E_FAIL;

    // A sheet and its file are often renamed together. The sheet itself is never its file.
    auto found = FindFile(named);
    const StringView extension = NPlatform::Extension(*name);
    // If "b.cue" names "a.bin" and that is gone, "b.bin" beside the sheet is tried.
    if (!found && !extension.empty() && !NPlatform::HasExtension(sheetPath, {extension}))
        found = FindSibling(sheetPath, extension);
    if (!found)
        return ERR_IMAGE_CUE_NO_FILE;
    path = std::move(*found);
    return S_OK;
}

HRESULT RequireOneTrackPerFile(const CueParseContext& context)
{
    // Called before the next file is stored and again at the end of the sheet, so each file is
    // checked once its tracks are complete. Two tracks in the first file make 2 against 1 and fail
    // at the second FILE line.
    return context.toc.TrackCount() == context.cueFileNames.size()
               ? S_OK
               : ERR_IMAGE_CUE_NOT_SUPPORT_MUTLI_FILE_TYPE;
}

HRESULT RequireTypeOfFirstFile(const CueParseContext& context, StringView path)
{
    CdImageType type{};
    RETURN_IF_FAILED(SniffImageMagic(path, type));
    const bool recognised = type != CdImageType::Plain;
    // Bare sectors can only be a sheet's single file, so an unrecognised file is refused here in
    // either case. Just one name is stored when the second file is checked, so `IsMultiFile` only
    // picks the error: the first for the second file, the other from the third on.
    if (!recognised && !context.IsMultiFile())
        return ERR_IMAGE_CUE_NOT_SUPPORT_MUTLI_FILE_TYPE;
    return recognised && type == context.imageType ? S_OK : ERR_IMAGE_CUE_NOT_SUPPORT_MULTI_TYPE;
}

HRESULT ParseCueFileLine(CueParseContext& context, StringView sheetPath, StringView afterKeyword)
{
    const bool isFirst = context.cueFileNames.empty();
    if (!isFirst)
        RETURN_IF_FAILED(RequireOneTrackPerFile(context));
    String path;
    RETURN_IF_FAILED(ResolveCueFileName(afterKeyword, sheetPath, path));
    RETURN_IF_FAILED(isFirst ? SniffImageMagic(path, context.imageType)
                             : RequireTypeOfFirstFile(context, path));
    // Reached with `Plain` by the first file alone: it leaves here as `CueBin`, and later files
    // must have a recognised type.
    if (context.imageType == CdImageType::Plain) {
        RETURN_IF_FAILED(RequireBareSectors(afterKeyword, path));
        context.imageType = CdImageType::CueBin;
    }
    context.cueFileNames.push_back(std::move(path));
    return S_OK;
}

struct TrackLine {
    std::optional<uint8_t> number;
    bool isAudio;
};

TrackLine ParseCueTrack(StringView afterKeyword)
{
    SkipBlanks(afterKeyword);
    // Two characters are set aside for the number whatever they are, so "1 AUDIO" gives "1 " and
    // leaves "AUDIO".
    StringView number = afterKeyword.substr(0, 2);
    Skip(afterKeyword, number.size());
    return {TakeNumber(number), TakeWord(afterKeyword, u"AUDIO")};
}

/// Whether the line is legal.
bool ParseCueIndex(CueParseContext& context, StringView afterKeyword)
{
    // Other indexes, such as the pregap's 00, are legal and add nothing.
    if (!TakeWord(afterKeyword, u"01"))
        return true;
    const auto time = TakeTime(afterKeyword);
    if (!time || context.toc.TrackCount() == Toc::kMostTracks)
        return false;
    context.toc.AddTrackEntry(Msf::OfSector(time->Frames()));
    return true;
}

/// Without a `sheetPath`, FILE lines are passed over.
HRESULT ParseCueText(CueParseContext& context, StringView text, std::optional<StringView> sheetPath)
{
    bool isAudioDisc = false;
    for (text = text.substr(0, text.find(u'\0')); !text.empty();) {
        StringView line = text.substr(0, text.find(u'\n'));
        Skip(text, line.size() + 1);
        if (line.size() > kLongestLine)
            return E_FAIL;

        if (sheetPath && TakeWord(line, u"FILE")) {
            RETURN_IF_FAILED(ParseCueFileLine(context, *sheetPath, line));
        } else if (TakeWord(line, u"TRACK")) {
            const TrackLine track = ParseCueTrack(line);
            isAudioDisc = track.isAudio;
            // Not an error: the table is cleared below and the files named so far are kept, but
            // the lines after this one are not read.
            if (!isAudioDisc)
                break;
            // The count grows at INDEX 01, so a track without one makes the next TRACK line
            // illegal: 02 is then compared with 0 + 1. A missing number never matches.
            if (track.number != context.toc.TrackCount() + 1)
                return ERR_IMAGE_CUE_ILLEGAL;
        } else if (TakeWord(line, u"INDEX") && !ParseCueIndex(context, line)) {
            return ERR_IMAGE_CUE_ILLEGAL;
        }
    }
    if (!isAudioDisc)
        context.toc = {};
    return S_OK;
}

HRESULT ParseTracks(StringView text, Toc& toc)
{
    // Parsing into a context of its own is what keeps `toc` unchanged on failure.
    CueParseContext context;
    RETURN_IF_FAILED(ParseCueText(context, text, std::nullopt));
    toc = context.toc;
    return S_OK;
}

} // namespace

HRESULT ReadCueFile(CueParseContext& context, StringView sheetPath)
{
    String text;
    RETURN_IF_FAILED(LoadSheet(sheetPath, text));
    RETURN_IF_FAILED(ParseCueText(context, text, sheetPath));
    if (context.cueFileNames.empty())
        return ERR_IMAGE_CUE_NO_FILE;
    // The last file has no FILE line after it to check it. A single file may hold many tracks.
    return context.IsMultiFile() ? RequireOneTrackPerFile(context) : S_OK;
}

HRESULT ReadCueTracks(StringView sheetPath, Toc& toc)
{
    String text;
    RETURN_IF_FAILED(LoadSheet(sheetPath, text));
    return ParseTracks(text, toc);
}

HRESULT ParseEmbeddedCuesheet(ByteView sheet, Toc& toc)
{
    if (sheet.empty())
        return E_INVALIDARG;
    const String wide = FromUtf16(sheet);
    return ParseTracks(CueTextHasIndex(wide) ? wide : NPlatform::FromAnsi(TextOf(sheet)), toc);
}

} // namespace NISO
