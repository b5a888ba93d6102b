// Rock Ridge keeps a symbolic link in the system use area of its directory record, as components of its
// target, which may go on in continuation areas elsewhere in the image. The stock handler reads the target
// only where the record holds it whole, gives a component ".." a "/" behind it, and lists the Joliet tree
// where there is one, which holds no targets and, as xorriso writes it, not even the links. So the primary
// tree's records are read here once more, and each link is given the target that they hold. They also tell
// where a folder that was moved out of a primary tree too deep for it belongs, which the stock handler does
// not follow where it lists that tree. Writers whose clocks overflow after 2038 give a date an offset from
// Greenwich that no date may have, which the stock handler applies, a day or more off, and other readers pass
// over: it is shown such a date without it.
#include "archivelib/iso_handler.h"

#include "archivelib/spliced_stream.h"
#include "archivelib/wrapped_handler.h"
#include "frame/bytes.h"
#include "frame/stream_io.h"
#include "platform/text.h"

#include <algorithm>
#include <numeric>
#include <ranges>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using NDVModule::kItemGood;

namespace NArchiveLib {
namespace {

constexpr uint64_t kSectorSize = 2048;
constexpr uint64_t kFirstDescriptor = 16;
/// More than any image has: the terminator comes first.
constexpr uint64_t kMostDescriptors = 64;
/// A record's system use areas, followed from one to the next, as far as any writer goes.
constexpr size_t kMostContinuations = 32;
constexpr size_t kLongestContinuation = 64 * 1024;
constexpr uint64_t kChunkSize = 32 * kSectorSize;
/// Joliet names are cut to 64 characters, or to 103 by the option that allows that.
constexpr size_t kShortestCutName = 64;

uint32_t LittleAt(ByteView bytes, size_t at)
{
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}

std::wstring WideOf(std::string_view utf8)
{
    return NPlatform::ToWide(NPlatform::FromUtf8(utf8));
}

/// A name of the record itself, without its version and without the dot of a name that has no extension.
std::wstring IsoName(ByteView bytes)
{
    std::string_view name(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    name = name.substr(0, name.find(';'));
    if (name.ends_with('.'))
        name.remove_suffix(1);
    return WideOf(name);
}

/// Whether a date's offset from Greenwich, in quarters of an hour, is one that a date may have. Some writers
/// put others there for times after 2038, and other readers then take the time as if at Greenwich.
bool OffsetHolds(uint8_t offset)
{
    const int quarters = static_cast<int8_t>(offset);
    return quarters >= -48 && quarters <= 52;
}

/// A record's date: years since 1900, month, day, hour, minute, second and its offset from Greenwich in
/// quarters of an hour.
FILETIME TimeOf(ByteView date)
{
    const int year = 1900 + date[0];
    const unsigned month = std::clamp<unsigned>(date[1], 1, 12);
    const unsigned day = std::clamp<unsigned>(date[2], 1, 31);
    // Days from 1601-01-01, by the civil calendar.
    const int shifted = month <= 2 ? year - 1 : year;
    const int era = shifted / 400;
    const int yearOfEra = shifted - era * 400;
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + static_cast<int>(dayOfYear);
    const int64_t daysFrom1970 = int64_t{era} * 146097 + dayOfEra - 719468;
    const int64_t offset = OffsetHolds(date[6]) ? int64_t{static_cast<int8_t>(date[6])} : 0;
    const int64_t seconds =
        (daysFrom1970 + 134774) * 86400 + date[3] * 3600 + date[4] * 60 + date[5] - offset * 15 * 60;
    return FILETIME::FromTicks(static_cast<uint64_t>(std::max<int64_t>(seconds, 0)) * 10'000'000);
}

/// What a record's system use entries say of it.
struct RockRidge {
    std::string name;
    bool hasName = false;
    std::string target;
    bool isLink = false;
    bool joinsNext = false;          ///< The last component of the target goes on in the next.
    bool afterRoot = false;          ///< The target so far ends in the root's "/".
    std::optional<uint32_t> childAt; ///< The place of the folder that was moved away from here.
    bool relocated = false;          ///< The folder stands elsewhere, where it is listed.
};

/// Components are joined by "/", except where one goes on in the next or follows the root, which is "/".
void AddComponents(ByteView components, RockRidge& facts)
{
    for (size_t at = 0; at + 2 <= components.size();) {
        const uint8_t flags = components[at];
        const size_t length = components[at + 1];
        if (at + 2 + length > components.size())
            break;
        if (!facts.target.empty() && !facts.joinsNext && !facts.afterRoot)
            facts.target += '/';
        facts.afterRoot = false;
        if (flags & 8) {
            // Within a target, as where it holds "//", the root is one more "/".
            facts.target += '/';
            facts.afterRoot = true;
        } else if (flags & 2) {
            facts.target += '.';
        } else if (flags & 4) {
            facts.target += "..";
        } else {
            facts.target.append(reinterpret_cast<const char*>(components.data() + at + 2), length);
        }
        facts.joinsNext = (flags & 1) != 0;
        at += 2 + length;
    }
}

/// The place of the next continuation area, if the entries name one.
struct Continuation {
    uint64_t offset = 0;
    uint32_t size = 0;
};

std::optional<Continuation> ReadEntries(ByteView area, RockRidge& facts)
{
    std::optional<Continuation> next;
    for (size_t at = 0; at + 4 <= area.size();) {
        const size_t length = area[at + 2];
        if (length < 4 || at + length > area.size())
            break;
        const ByteView entry = area.subspan(at, length);
        const std::string_view kind(reinterpret_cast<const char*>(entry.data()), 2);
        if (kind == "ST")
            break;
        if (kind == "CE" && length >= 28) {
            next = Continuation{uint64_t{LittleAt(entry, 4)} * kSectorSize + LittleAt(entry, 12),
                                LittleAt(entry, 20)};
        } else if (kind == "NM" && length >= 5) {
            // The names of "." and "..", which are passed over anyway, have no text.
            facts.name.append(reinterpret_cast<const char*>(entry.data() + 5), length - 5);
            facts.hasName = true;
        } else if (kind == "SL" && length >= 5) {
            facts.isLink = true;
            AddComponents(entry.subspan(5), facts);
        } else if (kind == "CL" && length >= 12) {
            facts.childAt = LittleAt(entry, 4);
        } else if (kind == "RE") {
            facts.relocated = true;
        }
        at += length;
    }
    return next;
}

/// A Rock Ridge symbolic link of the primary tree.
struct Link {
    std::wstring path;
    std::wstring target;
    FILETIME time;
};

/// Where a folder too deep for the primary tree was moved to, and where its records say that it belongs.
struct Relocation {
    std::wstring listed;
    std::wstring path;
};

/// Reads the primary tree of an image with Rock Ridge records.
class PrimaryTree {
public:
    PrimaryTree(IInStream& image, uint64_t size) : image_(image), size_(size) {}

    /// Nothing, and no failure, for an image without them.
    HRESULT Read(std::vector<Link>& links, std::vector<Relocation>& relocations, bool& hasJoliet)
    {
        Bytes descriptor(kSectorSize);
        std::optional<Bytes> primary;
        hasJoliet = false;
        for (uint64_t sector = kFirstDescriptor; sector < kFirstDescriptor + kMostDescriptors; ++sector) {
            if ((sector + 1) * kSectorSize > size_)
                break;
            RETURN_IF_FAILED(PeekAt(image_, sector * kSectorSize, descriptor));
            if (std::string_view(reinterpret_cast<const char*>(descriptor.data() + 1), 5) != "CD001" ||
                descriptor[0] == 255)
                break;
            if (descriptor[0] == 1 && !primary)
                primary = descriptor;
            // The escape sequences of UCS-2 at its three levels.
            if (descriptor[0] == 2 && descriptor[88] == '%' && descriptor[89] == '/' &&
                (descriptor[90] == '@' || descriptor[90] == 'C' || descriptor[90] == 'E'))
                hasJoliet = true;
        }
        if (!primary)
            return S_OK;
        const ByteView root = ByteView(*primary).subspan(156, 34);
        Bytes first;
        RETURN_IF_FAILED(ReadAt(uint64_t{LittleAt(root, 2)} * kSectorSize,
                                std::min<uint64_t>(LittleAt(root, 10), kSectorSize), first));
        // The first record of the root, its ".", begins with the entry that says the records have entries,
        // and how many bytes come in front of them.
        if (first.size() < 34 + 7 || first[0] < 34 + 7 || first[34] != 'S' || first[35] != 'P' ||
            first[38] != 0xBE || first[39] != 0xEF)
            return S_OK;
        skip_ = first[40];
        RETURN_IF_FAILED(Walk(LittleAt(root, 2), LittleAt(root, 10), links));
        for (auto& [at, listed] : movedFrom_) {
            if (const auto placed = movedTo_.find(at); placed != movedTo_.end())
                relocations.push_back({std::move(listed), std::move(placed->second)});
        }
        return S_OK;
    }

private:
    /// Up to `size` bytes from `offset`, fewer where the image ends. A hostile image could have every record
    /// lead to the same large places, so all that is read for the records is no more than the image holds.
    HRESULT ReadAt(uint64_t offset, uint64_t size, Bytes& bytes) const
    {
        bytes.clear();
        if (offset >= size_)
            return S_OK;
        size = std::min(size, size_ - offset);
        if (size > budget_)
            return E_FAIL;
        budget_ -= size;
        bytes.resize(static_cast<size_t>(size));
        return PeekAt(image_, offset, bytes);
    }

    /// Of a record whose system use area begins at `area`.
    HRESULT ReadRockRidge(ByteView area, RockRidge& facts) const
    {
        std::optional<Continuation> next = ReadEntries(area, facts);
        Bytes more;
        for (size_t hop = 0; next && hop < kMostContinuations; ++hop) {
            RETURN_IF_FAILED(
                ReadAt(next->offset, std::min<uint64_t>(next->size, kLongestContinuation), more));
            next = ReadEntries(more, facts);
        }
        return S_OK;
    }

    HRESULT Walk(uint32_t rootAt, uint32_t rootSize, std::vector<Link>& links)
    {
        struct Folder {
            uint32_t at;
            uint32_t size; ///< 0 where the folder's "." tells it.
            std::wstring path;
        };
        std::vector<Folder> waiting{{rootAt, rootSize, {}}};
        std::unordered_set<uint32_t> seen;
        Bytes records;
        while (!waiting.empty()) {
            Folder folder = std::move(waiting.back());
            waiting.pop_back();
            if (!seen.insert(folder.at).second)
                continue;
            const uint64_t start = uint64_t{folder.at} * kSectorSize;
            if (folder.size == 0) {
                RETURN_IF_FAILED(ReadAt(start, 34, records));
                if (records.size() < 34)
                    continue;
                folder.size = LittleAt(records, 10);
            }
            // Records do not cross the end of a sector, so a folder is read a run of sectors at a time.
            for (uint64_t chunk = 0; chunk < folder.size; chunk += kChunkSize) {
                RETURN_IF_FAILED(
                    ReadAt(start + chunk, std::min<uint64_t>(kChunkSize, folder.size - chunk), records));
                if (records.empty())
                    break;
                RETURN_IF_FAILED(ReadRecords(records, folder.path, waiting, links));
            }
        }
        return S_OK;
    }

    template <class Waiting>
    HRESULT ReadRecords(ByteView records, const std::wstring& folder, Waiting& waiting,
                        std::vector<Link>& links)
    {
        for (size_t at = 0; at < records.size();) {
            const size_t length = records[at];
            // The rest of a sector after its last record is zeros, and a damaged record spoils only its
            // sector.
            if (length < 34 || at + length > (at / kSectorSize + 1) * kSectorSize ||
                at + length > records.size()) {
                at = (at / kSectorSize + 1) * kSectorSize;
                continue;
            }
            const ByteView record = records.subspan(at, length);
            at += length;
            const size_t nameLength = record[32];
            if (33 + nameLength > length || (nameLength == 1 && record[33] <= 1))
                continue;
            const size_t areaStart = 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0) + skip_;
            RockRidge facts;
            if (areaStart < length)
                RETURN_IF_FAILED(ReadRockRidge(record.subspan(areaStart), facts));
            std::wstring path = folder;
            if (!path.empty())
                path += L'/';
            path += facts.hasName ? WideOf(facts.name) : IsoName(record.subspan(33, nameLength));
            if (facts.relocated) {
                movedFrom_.try_emplace(LittleAt(record, 2), std::move(path));
                continue;
            }
            if (facts.childAt) {
                movedTo_.try_emplace(*facts.childAt, path);
                waiting.push_back({*facts.childAt, 0, std::move(path)});
            } else if (record[25] & 2)
                waiting.push_back({LittleAt(record, 2), LittleAt(record, 10), std::move(path)});
            else if (facts.isLink && !facts.target.empty())
                links.push_back({std::move(path), WideOf(facts.target), TimeOf(record.subspan(18, 7))});
        }
        return S_OK;
    }

    IInStream& image_;
    const uint64_t size_;
    mutable uint64_t budget_ = size_ + MiB;
    size_t skip_ = 0;
    /// Of each folder that was moved, by the place of its records: where it is listed, and where it belongs.
    std::unordered_map<uint32_t, std::wstring> movedFrom_;
    std::unordered_map<uint32_t, std::wstring> movedTo_;
};

/// Where the offset of a record's date, in any tree, is none that a date may have. The stock handler takes
/// such an offset as it stands, so it is shown a 0 there, as other readers take it.
HRESULT FindFalseOffsets(IInStream& image, uint64_t size, std::vector<uint64_t>& places)
{
    // As for the primary tree, all that is read is no more than the image holds.
    uint64_t budget = size + MiB;
    Bytes bytes;
    const auto readAt = [&](uint64_t offset, uint64_t wanted) {
        bytes.clear();
        if (offset >= size)
            return S_OK;
        wanted = std::min(wanted, size - offset);
        if (wanted > budget)
            return E_FAIL;
        budget -= wanted;
        bytes.resize(static_cast<size_t>(wanted));
        return PeekAt(image, offset, bytes);
    };
    struct Folder {
        uint32_t at;
        uint32_t size;
    };
    std::vector<Folder> waiting;
    for (uint64_t sector = kFirstDescriptor; sector < kFirstDescriptor + kMostDescriptors; ++sector) {
        RETURN_IF_FAILED(readAt(sector * kSectorSize, kSectorSize));
        if (bytes.size() < kSectorSize ||
            std::string_view(reinterpret_cast<const char*>(bytes.data() + 1), 5) != "CD001" ||
            bytes[0] == 255)
            break;
        // The primary tree and the Joliet one, or another.
        if (bytes[0] == 1 || bytes[0] == 2)
            waiting.push_back({LittleAt(bytes, 156 + 2), LittleAt(bytes, 156 + 10)});
    }
    std::unordered_set<uint32_t> seen;
    while (!waiting.empty()) {
        const Folder folder = waiting.back();
        waiting.pop_back();
        if (!seen.insert(folder.at).second)
            continue;
        const uint64_t start = uint64_t{folder.at} * kSectorSize;
        for (uint64_t chunk = 0; chunk < folder.size; chunk += kChunkSize) {
            RETURN_IF_FAILED(readAt(start + chunk, std::min<uint64_t>(kChunkSize, folder.size - chunk)));
            for (size_t at = 0; at < bytes.size();) {
                const size_t length = bytes[at];
                if (length < 34 || at + length > (at / kSectorSize + 1) * kSectorSize ||
                    at + length > bytes.size()) {
                    at = (at / kSectorSize + 1) * kSectorSize;
                    continue;
                }
                const ByteView record = ByteView(bytes).subspan(at, length);
                if (!OffsetHolds(record[24]))
                    places.push_back(start + chunk + at + 24);
                const bool isSelfOrParent = record[32] == 1 && record[33] <= 1;
                if ((record[25] & 2) && !isSelfOrParent)
                    waiting.push_back({LittleAt(record, 2), LittleAt(record, 10)});
                at += length;
            }
        }
    }
    std::ranges::sort(places);
    places.erase(std::unique(places.begin(), places.end()), places.end());
    return S_OK;
}

/// The image with a 0 in each place of `FindFalseOffsets`; null when there is none.
HRESULT WithTrueOffsets(IInStream* image, ComPtr<IInStream>& shown)
{
    shown.Reset();
    uint64_t size = 0;
    RETURN_IF_FAILED(GetStreamSize(*image, size));
    std::vector<uint64_t> places;
    RETURN_IF_FAILED(FindFalseOffsets(*image, size, places));
    if (places.empty())
        return S_OK;
    PieceList pieces;
    for (const uint64_t place : places) {
        pieces.KeepUpTo(place);
        pieces.ReplaceUpTo(place + 1, Bytes{0});
    }
    shown = pieces.Stream(ComPtr<IInStream>(image), size);
    // Nothing before the image changes.
    uint64_t position = 0;
    RETURN_IF_FAILED(image->Seek(0, STREAM_SEEK_CUR, &position));
    return SeekTo(*shown, position);
}

/// As a Joliet tree names an item: without the characters that it cannot hold.
std::wstring JolietKey(std::wstring path)
{
    std::ranges::replace(path, L'\\', L'/');
    for (wchar_t& unit : path) {
        if (unit == L'*' || unit == L':' || unit == L';' || unit == L'?')
            unit = L'_';
    }
    return path;
}

std::pair<std::wstring_view, std::wstring_view> SplitPath(std::wstring_view path)
{
    const size_t slash = path.rfind(L'/');
    return slash == std::wstring_view::npos ? std::pair{std::wstring_view(), path}
                                            : std::pair{path.substr(0, slash), path.substr(slash + 1)};
}

class IsoHandler final : public WrappedHandler<IInArchiveGetStream> {
public:
    /// `listsPrimaryTree`: the stock handler lists the primary tree, or else the Joliet tree where there is
    /// one; otherwise a tree of its own.
    IsoHandler(ComPtr<IInArchive> inner, bool listsPrimaryTree)
        : WrappedHandler(std::move(inner)), listsPrimaryTree_(listsPrimaryTree)
    {
    }

    HRESULT Open(IInStream* stream, const uint64_t* maxStartOffset,
                 IArchiveOpenCallback* callback) noexcept override
    {
        Forget();
        // An image whose records cannot be read again is left as the stock handler reads it.
        ComPtr<IInStream> shown;
        if (stream && Failed(Guarded([&] { return WithTrueOffsets(stream, shown); })))
            shown.Reset();
        const HRESULT status = Inner().Open(shown ? shown.Get() : stream, maxStartOffset, callback);
        if (status != S_OK || !stream)
            return status;
        RETURN_IF_FAILED(Inner().GetNumberOfItems(&innerCount_));
        // An image whose records cannot be read again is left as the stock handler reads it.
        if (Failed(Guarded([&] { return Survey(*stream); }))) {
            const uint32_t count = innerCount_;
            Forget();
            innerCount_ = count;
        }
        return S_OK;
    }

    HRESULT Close() noexcept override
    {
        Forget();
        return Inner().Close();
    }

    HRESULT GetNumberOfItems(uint32_t* count) noexcept override
    {
        *count = ShownCount() + static_cast<uint32_t>(added_.size());
        return S_OK;
    }

    HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) noexcept override
    {
        if (index >= ShownCount())
            return AddedProperty(index - ShownCount(), id, value);
        index = InnerOf(index);
        if (const auto moved = movedPath_.find(index); moved != movedPath_.end() && id == kpidPath)
            return Answer(value, std::wstring_view(moved->second));
        if (const auto link = linkOf_.find(index); link != linkOf_.end()) {
            if (id == kpidSymLink)
                return Answer(value, std::wstring_view(links_[link->second].target));
            if (id == kpidSize || id == kpidPackSize)
                return Answer(value, uint64_t{0});
        }
        return Inner().GetProperty(index, id, value);
    }

    HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                    IArchiveExtractCallback* callback) noexcept override
    {
        if (added_.empty() && shown_.empty())
            return Inner().Extract(indices, count, testMode, callback);
        if (!callback)
            return E_INVALIDARG;
        return Guarded([&] {
            std::vector<uint32_t> inner;
            std::vector<uint32_t> added;
            if (count == kAllItems) {
                added.resize(added_.size());
                std::iota(added.begin(), added.end(), ShownCount());
                inner = shown_;
            } else if (indices) {
                for (const uint32_t index : std::span(indices, count)) {
                    if (index < ShownCount())
                        inner.push_back(InnerOf(index));
                    else
                        added.push_back(index);
                }
            }
            if (count == kAllItems && shown_.empty()) {
                RETURN_IF_FAILED(Inner().Extract(nullptr, kAllItems, testMode, callback));
            } else if (!inner.empty()) {
                ComPtr<IArchiveExtractCallback> relay(callback);
                if (!shown_.empty())
                    relay = MakeObject<ExtractRelay>(
                        *callback,
                        ExtractRelay::Rules{[this](uint32_t index) { return OuterOf(index); }, {}});
                RETURN_IF_FAILED(Inner().Extract(inner.data(), static_cast<uint32_t>(inner.size()), testMode,
                                                 relay.Get()));
            }
            // A link has no data: its target is all there is of it.
            const int32_t askMode = testMode ? kAskTest : kAskExtract;
            for (const uint32_t index : added) {
                if (index >= ShownCount() + added_.size())
                    return E_INVALIDARG;
                ComPtr<ISequentialOutStream> stream;
                RETURN_IF_FAILED(callback->GetStream(index, stream.Put(), askMode));
                RETURN_IF_FAILED(callback->PrepareOperation(askMode));
                stream.Reset();
                RETURN_IF_FAILED(callback->SetOperationResult(kItemGood));
            }
            return S_OK;
        });
    }

    HRESULT GetStream(uint32_t index, ISequentialInStream** out) noexcept override
    {
        *out = nullptr;
        const auto items = TryQuery<IInArchiveGetStream>(&Inner());
        if (!items || index >= ShownCount() || linkOf_.contains(InnerOf(index)))
            return E_NOTIMPL;
        return items->GetStream(InnerOf(index), out);
    }

private:
    void Forget()
    {
        innerCount_ = 0;
        links_.clear();
        linkOf_.clear();
        added_.clear();
        movedPath_.clear();
        shown_.clear();
    }

    uint32_t ShownCount() const
    {
        return shown_.empty() ? innerCount_ : static_cast<uint32_t>(shown_.size());
    }
    uint32_t InnerOf(uint32_t outer) const { return shown_.empty() ? outer : shown_[outer]; }
    /// Of one of the items shown; shown_ ascends.
    uint32_t OuterOf(uint32_t inner) const
    {
        if (shown_.empty())
            return inner;
        return static_cast<uint32_t>(std::ranges::lower_bound(shown_, inner) - shown_.begin());
    }

    std::wstring PathOf(uint32_t inner) const
    {
        if (const auto moved = movedPath_.find(inner); moved != movedPath_.end())
            return moved->second;
        return std::wstring(ItemProperty(Inner(), inner, kpidPath).Text().value_or(L""));
    }

    /// Puts each item of a folder that was moved where its records say that it belongs, in place of the empty
    /// file that stands there, and leaves out the folder that the moved ones were listed in once it holds no
    /// more.
    void Relocate(const std::vector<Relocation>& relocations)
    {
        std::unordered_map<std::wstring_view, std::wstring_view> pathOf;
        std::unordered_set<std::wstring_view> placeholders;
        std::unordered_map<std::wstring, bool> holders; ///< Of the moved folders, and whether they hold more.
        for (const Relocation& each : relocations) {
            pathOf.emplace(each.listed, each.path);
            placeholders.insert(each.path);
            holders.emplace(std::wstring(SplitPath(each.listed).first), false);
        }
        std::vector<bool> hidden(innerCount_);
        for (uint32_t index = 0; index < innerCount_; ++index) {
            const std::wstring path(ItemProperty(Inner(), index, kpidPath).Text().value_or(L""));
            const std::wstring_view view(path);
            // Each folder on its way, from the outermost.
            std::vector<std::wstring_view> prefixes;
            for (size_t end = view.find(L'/'); end != std::wstring_view::npos; end = view.find(L'/', end + 1))
                prefixes.push_back(view.substr(0, end));
            prefixes.push_back(view);
            const auto moved =
                std::ranges::find_if(prefixes, [&](auto prefix) { return pathOf.contains(prefix); });
            const bool isFolder = ItemProperty(Inner(), index, kpidIsDir).Bool().value_or(false);
            if (moved != prefixes.end()) {
                const auto [place, added] =
                    movedPath_.emplace(index, std::wstring(pathOf.at(*moved)) + path.substr(moved->size()));
                // A folder moved from one that was moved itself.
                hidden[index] = !isFolder && placeholders.contains(place->second);
                continue;
            }
            for (const std::wstring_view prefix : std::span(prefixes).first(prefixes.size() - 1)) {
                if (const auto holder = holders.find(std::wstring(prefix)); holder != holders.end())
                    holder->second = true;
            }
            hidden[index] = !isFolder && placeholders.contains(view);
        }
        for (uint32_t index = 0; index < innerCount_; ++index) {
            if (movedPath_.contains(index))
                continue;
            const std::wstring path(ItemProperty(Inner(), index, kpidPath).Text().value_or(L""));
            if (const auto holder = holders.find(path); holder != holders.end() && !holder->second)
                hidden[index] = true;
        }
        for (uint32_t index = 0; index < innerCount_; ++index) {
            if (!hidden[index])
                shown_.push_back(index);
        }
        if (shown_.size() == innerCount_)
            shown_.clear();
    }

    HRESULT AddedProperty(uint32_t added, PROPID id, PROPVARIANT* value) const
    {
        *value = {};
        if (added >= added_.size())
            return E_INVALIDARG;
        const Link& link = links_[added_[added]];
        switch (id) {
        case kpidPath: return Answer(value, std::wstring_view(link.path));
        case kpidIsDir: return Answer(value, false);
        case kpidSize:
        case kpidPackSize: return Answer(value, uint64_t{0});
        case kpidMTime: return Answer(value, link.time);
        case kpidSymLink: return Answer(value, std::wstring_view(link.target));
        default: return S_OK;
        }
    }

    /// Gives each link of the listed tree its target, and adds those that the listed tree leaves out.
    HRESULT Survey(IInStream& stream)
    {
        uint64_t size = 0;
        RETURN_IF_FAILED(GetStreamSize(stream, size));
        bool hasJoliet = false;
        std::vector<Relocation> relocations;
        RETURN_IF_FAILED(PrimaryTree(stream, size).Read(links_, relocations, hasJoliet));
        // A Joliet tree, which the stock handler lists where there is one, has no such limit of depth.
        if (listsPrimaryTree_ && !hasJoliet && !relocations.empty())
            Relocate(relocations);
        if (links_.empty())
            return S_OK;

        std::unordered_map<std::wstring, size_t> byPath;
        for (size_t each = 0; each < links_.size(); ++each)
            byPath.emplace(JolietKey(links_[each].path), each);
        std::vector<bool> found(links_.size());
        std::vector<std::pair<uint32_t, std::wstring>> unmatched;
        for (const uint32_t outer : std::views::iota(0u, ShownCount())) {
            const uint32_t index = InnerOf(outer);
            if (ItemProperty(Inner(), index, kpidIsDir).Bool().value_or(false) ||
                ItemProperty(Inner(), index, kpidSize).Number().value_or(0) != 0)
                continue;
            std::wstring key = JolietKey(PathOf(index));
            if (const auto link = byPath.find(key); link != byPath.end() && !found[link->second]) {
                linkOf_.emplace(index, link->second);
                found[link->second] = true;
            } else {
                unmatched.emplace_back(index, std::move(key));
            }
        }
        // A Joliet name is cut short where it is long: such an item is the one link of its folder whose name
        // begins with it.
        for (const auto& [index, key] : unmatched) {
            if (!listsPrimaryTree_)
                break;
            const auto [folder, name] = SplitPath(key);
            if (name.size() < kShortestCutName)
                continue;
            std::optional<size_t> only;
            size_t matches = 0;
            for (size_t each = 0; each < links_.size(); ++each) {
                if (found[each])
                    continue;
                const std::wstring linkKey = JolietKey(links_[each].path);
                const auto [linkFolder, linkName] = SplitPath(linkKey);
                if (linkFolder == folder && linkName.starts_with(name) && !name.empty()) {
                    only = each;
                    ++matches;
                }
            }
            if (matches == 1) {
                linkOf_.emplace(index, *only);
                found[*only] = true;
            }
        }
        // Without Joliet the stock handler lists every record itself.
        if (listsPrimaryTree_ && hasJoliet) {
            for (size_t each = 0; each < links_.size(); ++each) {
                if (!found[each])
                    added_.push_back(each);
            }
        }
        return S_OK;
    }

    const bool listsPrimaryTree_;
    uint32_t innerCount_ = 0;
    std::vector<Link> links_;
    std::unordered_map<uint32_t, size_t> linkOf_; ///< Of each of the stock handler's links, its record.
    std::vector<size_t> added_;                   ///< The links that it does not list.
    std::unordered_map<uint32_t, std::wstring>
        movedPath_;               ///< Of its items that it lists where they were moved.
    std::vector<uint32_t> shown_; ///< Its items that are listed, or empty where they all are.
};

} // namespace

HRESULT CreateIsoHandler(const StockLibrary& stock, ComPtr<IInArchive>& handler)
{
    ComPtr<IInArchive> inner;
    RETURN_IF_FAILED(stock.CreateHandler(kStockIsoFormat, inner));
    handler = MakeObject<IsoHandler>(inner, /*listsPrimaryTree=*/true);
    return S_OK;
}

HRESULT CreateUdfHandler(const StockLibrary& stock, ComPtr<IInArchive>& handler)
{
    ComPtr<IInArchive> inner;
    RETURN_IF_FAILED(stock.CreateHandler(kStockUdfFormat, inner));
    handler = MakeObject<IsoHandler>(inner, /*listsPrimaryTree=*/false);
    return S_OK;
}

} // namespace NArchiveLib
