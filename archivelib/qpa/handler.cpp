/*
 * Presents a QPA archive to the 7-Zip engine. `Open` builds a reader and takes the write options
 * from its header; questions about items and the archive are answered from that reader, `Extract`
 * lends it to an `Extractor`, and `UpdateItems` gives it to the writer along with the options. The
 * reader, the proven keys and the options belong to one archive, and `Close` drops them together.
 * Work that may throw runs inside `Guarded`, since an exception must not leave a noexcept method.
 */
#include "archivelib/qpa/handler.h"

#include "archivelib/qpa/extractor.h"
#include "archivelib/qpa/writer.h"
#include "platform/text.h"

#include <numeric>

namespace NArchiveLib::NQpa {
namespace {

// What a caller finds when it lists the properties. Each needs its case in `PropertyOfItem`, with
// a value of the type given here. That function also answers `kpidChunkSize`, which is not listed.
constexpr PropertyInfo kItemProperties[] = {
    {kpidPath, VT_BSTR},      {kpidIsDir, VT_BOOL},     {kpidSize, VT_UI8},       {kpidPackSize, VT_UI8},
    {kpidMTime, VT_FILETIME}, {kpidCTime, VT_FILETIME}, {kpidATime, VT_FILETIME}, {kpidAttrib, VT_UI4},
    {kpidEncrypted, VT_BOOL}, {kpidMethod, VT_BSTR},
};
// `PropertyOfArchive` answers more than these two, such as the offset and the physical size, for
// callers that ask by identifier.
constexpr PropertyInfo kArchiveProperties[] = {{kpidIsVolume, VT_BOOL}, {kpidComment, VT_BSTR}};

/// The answer of `GetFileTimeType` for times in ticks of 100 ns.
constexpr uint32_t kFullPrecision = 0;

PropVariant TextValue(StringView text)
{
    return std::wstring_view(NPlatform::ToWide(text));
}

PropVariant TimeValue(FILETIME time)
{
    // A zero time means "not known". It is left empty, as it would otherwise show as a date in
    // 1601.
    return time == FILETIME{} ? PropVariant() : PropVariant(time);
}

PropVariant PropertyOfItem(const Item& item, PROPID id)
{
    switch (id) {
    case kpidPath: return TextValue(item.path);
    case kpidIsDir: return item.IsFolder();
    case kpidSize: return item.size;
    case kpidPackSize: return item.packedSize;
    case kpidMTime: return TimeValue(item.writeTime);
    case kpidCTime: return TimeValue(item.creationTime);
    case kpidATime: return TimeValue(item.accessTime);
    case kpidAttrib: return item.attributes;
    case kpidEncrypted: return item.lock.has_value();
    case kpidMethod:
        // An encrypted item of level 5 gives "AES-256 Zstd", a plain one of level 0 "Store". This
        // tells the item's level; at any level, single chunks that did not shrink are stored.
        return TextValue(String(item.lock ? u"AES-256 " : u"") + (item.level ? u"Zstd" : u"Store"));
    case kpidChunkSize: return item.ChunkSize();
    default: return {};
    }
}

PropVariant PropertyOfComment(const String& comment, PROPID id)
{
    PropVariant bytes;
    switch (id) {
    case kpidComment: return TextValue(comment);
    // Counts the terminating zero too: a comment of 5 characters gives 12 bytes.
    case kpidCommentLength: return static_cast<uint32_t>((comment.size() + 1) * sizeof(WCHAR));
    case kpidCommentBytes:
        // The value set up here only points into `comment`, so it is good no longer than that
        // string is.
        bytes.vt = VT_UI1 | VT_BYREF;
        bytes.pbVal = BytesOf(comment).data();
        return bytes;
    default: return {};
    }
}

PropVariant PropertyOfArchive(const Reader& reader, PROPID id)
{
    switch (id) {
    case kpidIsVolume: return reader.GetVolumes().Count() > 1;
    case kpidOffset: return reader.StubSize();
    case kpidPhySize: return reader.GetHeader().ArchiveSize();
    // What is left concerns only the comment, so an archive without one answers with an empty
    // value.
    default: return reader.Comment().empty() ? PropVariant() : PropertyOfComment(reader.Comment(), id);
    }
}

/// "on", "off", a flag or a number.
std::optional<bool> SwitchOf(const PROPVARIANT& value)
{
    // Text is tried first, then a number, of which any but 0 means on, and then a flag. Anything
    // else gives nothing, and `SetOption` refuses it.
    if (value.Text() == L"on" || value.Text() == L"off")
        return value.Text() == L"on";
    return value.UInt32() ? *value.UInt32() != 0 : value.Bool();
}

// Each branch tests the name and the value together, so a known name with an unfit value falls
// through to the last branch and is refused, as `x` with 12 is. The number of `d` is a shift, not
// a size: 20 makes chunks of 1 MiB.
HRESULT SetOption(WriteOptions& options, std::wstring_view name, const PROPVARIANT& value)
{
    const auto number = value.UInt32();
    if (name == L"x" && number && *number <= kHighestLevel)
        options.level = static_cast<uint8_t>(*number);
    else if (name == L"d" && number && IsChunkShift(*number))
        options.chunkShift = static_cast<uint8_t>(*number);
    else if (name == L"he" && SwitchOf(value))
        options.hidesDirectory = *SwitchOf(value);
    else if (name == L"mt" && SwitchOf(value))
        options.multiThread = *SwitchOf(value);
    else if (name == L"comment" && value.Text())
        options.comment = NPlatform::FromWide(*value.Text());
    else if (name != L"fb" || !number) // zstd's level decides how long a match is long enough.
        return E_INVALIDARG;
    return S_OK;
}

// Holds at most one archive. `reader_` is empty until an `Open` has got through, and stays so for
// a new archive, which needs only options and `UpdateItems`.
class Handler final : public LibraryObject<IInArchive, IOutArchive, ISetProperties> {
public:
    HRESULT Open(IInStream* stream, const uint64_t*, IArchiveOpenCallback* callback) noexcept override
    {
        // Closing first means that a failed open leaves no archive behind, not the former one.
        RETURN_IF_FAILED(Close());
        return stream ? Guarded([&] { return OpenReader(*stream, callback); }) : E_INVALIDARG;
    }

    HRESULT Close() noexcept override
    {
        reader_.reset();
        provenKeys_.clear();
        // `Open` comes through here as well, so properties set before it are lost; they have to be
        // set after it.
        options_ = {};
        return S_OK;
    }

    HRESULT GetNumberOfItems(uint32_t* count) noexcept override { return Tell(count, ItemCount()); }

    HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) noexcept override
    {
        // Without an archive the count is 0, so every index is refused before `reader_` is
        // touched.
        if (index >= ItemCount())
            return E_INVALIDARG;
        return Guarded([&] { return Answer(value, PropertyOfItem(reader_->Items()[index], id)); });
    }

    HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                    IArchiveExtractCallback* callback) noexcept override
    {
        if (!reader_ || !callback)
            return E_INVALIDARG;
        return Guarded([&] {
            // When all items are wanted, `indices` is not read; the list 0, 1, 2 and so on takes
            // its place. It is declared out here because `wanted` only refers to it.
            std::vector<uint32_t> all(count == kAllItems ? ItemCount() : 0);
            std::iota(all.begin(), all.end(), 0);
            const std::span<const uint32_t> wanted = count == kAllItems ? all : std::span(indices, count);
            // The extractor lasts for this one call, and with it a password that fitted nothing.
            // Keys that opened an item stay in `provenKeys_` for the next call.
            return Extractor(*reader_, provenKeys_, *callback)
                .Extract(wanted, testMode ? kAskTest : kAskExtract);
        });
    }

    HRESULT GetArchiveProperty(PROPID id, PROPVARIANT* value) noexcept override
    {
        return Guarded(
            [&] { return Answer(value, reader_ ? PropertyOfArchive(*reader_, id) : PropVariant()); });
    }

    HRESULT GetNumberOfProperties(uint32_t* count) noexcept override
    {
        return Tell(count, std::size(kItemProperties));
    }

    HRESULT GetPropertyInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) noexcept override
    {
        return DescribeProperty(kItemProperties, index, name, id, type);
    }

    HRESULT GetNumberOfArchiveProperties(uint32_t* count) noexcept override
    {
        return Tell(count, std::size(kArchiveProperties));
    }

    HRESULT GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) noexcept override
    {
        return DescribeProperty(kArchiveProperties, index, name, id, type);
    }

    HRESULT UpdateItems(ISequentialOutStream* out, uint32_t count,
                        IArchiveUpdateCallback* callback) noexcept override
    {
        if (reader_ && reader_->GetVolumes().Count() > 1)
            return kQpaMultiVolumeUpdate;
        // The interface promises only a sequential stream, but the writer takes one that can seek,
        // so any other is refused before the writing starts.
        const auto seekable = TryQuery<IOutStream>(out);
        if (!seekable || !callback)
            return E_INVALIDARG;
        // The reader is null when no archive is open.
        return Guarded([&] { return WriteArchive(*seekable, count, *callback, options_, reader_.get()); });
    }

    HRESULT GetFileTimeType(uint32_t* type) noexcept override { return Tell(type, kFullPrecision); }

    HRESULT SetProperties(const wchar_t* const* names, const PROPVARIANT* values,
                          uint32_t count) noexcept override
    {
        return Guarded([&] {
            // Works on a copy, so that one refused property leaves all the former options as they
            // were.
            WriteOptions options = options_;
            for (uint32_t index = 0; index < count; ++index)
                RETURN_IF_FAILED(SetOption(options, names[index], values[index]));
            options_ = std::move(options);
            return S_OK;
        });
    }

private:
    HRESULT OpenReader(IInStream& stream, IArchiveOpenCallback* callback)
    {
        auto reader = std::make_unique<Reader>();
        const HRESULT status = reader->Open(stream, callback);
        // An invalid comment does not keep the archive shut: everything is set up as usual, and
        // the status is still returned at the end.
        if (status != S_OK && status != kQpaCommentInvalid)
            return status;
        const Header& header = reader->GetHeader();
        // An update thus keeps the archive's own level, chunk size, hidden directory and comment
        // unless told otherwise. `multiThread` is not stored in an archive and falls back to its
        // default.
        options_ = {.level = header.level,
                    .chunkShift = header.chunkShift,
                    .hidesDirectory = header.HidesDirectory(),
                    .comment = reader->Comment()};
        // The key that opened a hidden directory is tried on the items too, so the user is not
        // asked again if it fits them.
        if (reader->DirectoryKey())
            provenKeys_.push_back(*reader->DirectoryKey());
        // Moved in last, so a failure or an exception before this leaves the handler without an
        // archive.
        reader_ = std::move(reader);
        return status;
    }

    size_t ItemCount() const { return reader_ ? reader_->Items().size() : 0; }

    static HRESULT Tell(uint32_t* out, size_t value)
    {
        SetOptional(out, value);
        return S_OK;
    }

    std::unique_ptr<Reader> reader_;
    /// Deriving a key is too slow to do again for each read of a mounted item.
    std::vector<PasswordKey> provenKeys_;
    WriteOptions options_; ///< An opened archive's own, unless they are set.
};

// The catalogue goes unused, as this handler passes nothing on to a stock one.
HRESULT CreateHandler(const Catalogue&, ComPtr<IInArchive>& handler)
{
    handler = MakeObject<Handler>();
    return S_OK;
}

} // namespace

OwnFormat Format()
{
    // The signature matches the first four bytes of `Header`, the last of which is `kVersion`; a
    // new version has to change both.
    return {.name = L"Qpa",
            .classId = MakeGuid("7C1B0E54-93A6-4D2F-8B57-E1F04A6D29C3"),
            .create = CreateHandler,
            .extensions = L"qpa",
            .signature = "QPA\1", // With the version, fewer strangers look like one.
            .canUpdate = true};
}

} // namespace NArchiveLib::NQpa
