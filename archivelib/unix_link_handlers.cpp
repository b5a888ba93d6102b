// Links as two formats of Unix programs store them, where the stock handlers read them otherwise than those
// programs do.
#include "archivelib/unix_link_handlers.h"

#include "archivelib/wrapped_handler.h"

#include <deque>
#include <functional>
#include <numeric>
#include <unordered_map>

using NDVModule::kItemCrcError;
using NDVModule::kItemGood;

namespace NArchiveLib {
namespace {

constexpr PROPID kpidChecksum = 46;
constexpr PROPID kpidINode = 91;

/// Passes `IInArchiveGetStream` on, through which an archive inside is opened.
HRESULT StreamOfItem(IInArchive& inner, uint32_t index, ISequentialInStream** out)
{
    *out = nullptr;
    const auto items = TryQuery<IInArchiveGetStream>(&inner);
    return items ? items->GetStream(index, out) : E_NOTIMPL;
}

// Leaves the extraction to the stock handler and changes only one result that it reports: a CRC
// error on a link without a checksum.
class CpioHandler final : public WrappedHandler<IInArchiveGetStream> {
public:
    using WrappedHandler::WrappedHandler;

    HRESULT GetStream(uint32_t index, ISequentialInStream** out) noexcept override
    {
        return StreamOfItem(Inner(), index, out);
    }

    HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                    IArchiveExtractCallback* callback) noexcept override
    {
        if (!callback)
            return E_INVALIDARG;
        return Guarded([&] {
            const auto mend = [this](uint32_t index, int32_t result) {
                // Other errors on a link, and CRC errors on other items, reach the caller as they
                // are.
                return result == kItemCrcError && IsUncheckedLink(index) ? int32_t{kItemGood} : result;
            };
            const auto relay = MakeObject<ExtractRelay>(*callback, ExtractRelay::Rules{{}, mend});
            return Inner().Extract(indices, count, testMode, relay.Get());
        });
    }

private:
    bool IsUncheckedLink(uint32_t index) const
    {
        // A checksum that is not told at all does not equal 0, so such a link keeps its error.
        return !ItemProperty(Inner(), index, kpidSymLink).Text().value_or(L"").empty() &&
               ItemProperty(Inner(), index, kpidChecksum).Number() == 0u;
    }
};

/// An inode as the stock handler tells it, as a text or a number; empty when it tells none.
std::wstring InodeOf(IInArchive& archive, uint32_t index)
{
    // Both forms become text so that they can serve as one key: the number 42 and the text "42"
    // match.
    const PropVariant inode = ItemProperty(archive, index, kpidINode);
    if (const auto text = inode.Text())
        return std::wstring(*text);
    if (const auto number = inode.Number())
        return std::to_wstring(*number);
    return {};
}

// `Open` surveys the items once and fills `originalOf_`; the other methods look there to send a
// hard link's index to the file that has its data. The item count and the indices stay those of
// the stock handler, so only links need translating.
class XarHandler final : public WrappedHandler<IInArchiveGetStream> {
public:
    using WrappedHandler::WrappedHandler;

    HRESULT GetStream(uint32_t index, ISequentialInStream** out) noexcept override
    {
        const auto link = originalOf_.find(index);
        return StreamOfItem(Inner(), link == originalOf_.end() ? index : link->second, out);
    }

    HRESULT Open(IInStream* stream, const uint64_t* maxStartOffset,
                 IArchiveOpenCallback* callback) noexcept override
    {
        // Cleared before the attempt, so that a failed or repeated open leaves no links of an
        // earlier archive.
        originalOf_.clear();
        const HRESULT status = Inner().Open(stream, maxStartOffset, callback);
        // Compared with S_OK because S_FALSE, with which a 7-Zip handler declines a stream, is a
        // success code, and there would be nothing to survey.
        if (status != S_OK)
            return status;
        return Guarded([&] { return Survey(); });
    }

    HRESULT Close() noexcept override
    {
        originalOf_.clear();
        return Inner().Close();
    }

    HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) noexcept override
    {
        const auto link = originalOf_.find(index);
        if (link == originalOf_.end())
            return Inner().GetProperty(index, id, value);
        // Only what describes the data comes from the file; the path, the times and the rest stay
        // the link's own.
        switch (id) {
        case kpidSize:
        case kpidPackSize:
        case kpidMethod: return Inner().GetProperty(link->second, id, value);
        case kpidHardLink:
            return Guarded([&] {
                PropVariant path = ItemProperty(Inner(), link->second, kpidPath);
                *value = path.Detach();
                return S_OK;
            });
        default: return Inner().GetProperty(index, id, value);
        }
    }

    HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                    IArchiveExtractCallback* callback) noexcept override
    {
        if (!callback)
            return E_INVALIDARG;
        // Without links the indices agree on both sides, so the caller's callback can be used
        // directly.
        if (originalOf_.empty())
            return Inner().Extract(indices, count, testMode, callback);
        return Guarded([&] {
            uint32_t items = 0;
            RETURN_IF_FAILED(Inner().GetNumberOfItems(&items));
            std::vector<uint32_t> outer;
            // The request for all items is written out as a list, since each link in it needs
            // another index. With null `indices` and any other count the list stays empty.
            if (count == kAllItems) {
                outer.resize(items);
                std::iota(outer.begin(), outer.end(), 0u);
            } else if (indices) {
                outer.assign(indices, indices + count);
            }
            // A link is extracted as the file that it names, which may then be asked for twice.
            std::vector<uint32_t> inner;
            inner.reserve(outer.size());
            for (const uint32_t index : outer) {
                const auto link = originalOf_.find(index);
                inner.push_back(link == originalOf_.end() ? index : link->second);
            }
            // Pairs each index given to the stock handler with the one that the caller knows. If
            // item 5 is a link to file 2 and both are asked for, the pairs are (2, 2) and (2, 5).
            std::deque<std::pair<uint32_t, uint32_t>> asked;
            for (size_t at = 0; at < outer.size(); ++at)
                asked.emplace_back(inner[at], outer[at]);
            // Turns a stock index back into the caller's. Each call uses up its pair, so in the
            // example the first call with 2 gives 2 and the second gives 5. This needs one call
            // for each item, in the order asked; a lookup by index alone could not tell the two
            // apart.
            const auto outerOf = [asked = std::move(asked)](uint32_t index) mutable {
                while (!asked.empty()) {
                    const auto [innerIndex, outerIndex] = asked.front();
                    asked.pop_front();
                    // Pairs passed over on the way are dropped, so an item that the stock handler
                    // skips does not hold up those after it.
                    if (innerIndex == index)
                        return outerIndex;
                }
                return index;
            };
            const auto relay = MakeObject<ExtractRelay>(*callback, ExtractRelay::Rules{outerOf, {}});
            return Inner().Extract(inner.data(), static_cast<uint32_t>(inner.size()), testMode, relay.Get());
        });
    }

private:
    /// A file and its hard links share an inode, and only the file has data.
    HRESULT Survey()
    {
        uint32_t count = 0;
        RETURN_IF_FAILED(Inner().GetNumberOfItems(&count));
        std::unordered_map<std::wstring, uint32_t> withData;
        std::vector<std::pair<uint32_t, std::wstring>> withoutData;
        for (uint32_t index = 0; index < count; ++index) {
            // Folders and symbolic links may lack a size too, and must not be taken for hard
            // links.
            if (ItemProperty(Inner(), index, kpidIsDir).Bool().value_or(false) ||
                !ItemProperty(Inner(), index, kpidSymLink).Text().value_or(L"").empty())
                continue;
            std::wstring inode = InodeOf(Inner(), index);
            // Without an inode there is nothing to match by, and a shared empty key would join
            // unrelated items.
            if (inode.empty())
                continue;
            // What counts is that a size is told, not its value: an empty file with size 0 still
            // counts as having data. If several items with data share an inode, the first one
            // stands for it.
            if (ItemProperty(Inner(), index, kpidSize).Number())
                withData.try_emplace(std::move(inode), index);
            else
                withoutData.emplace_back(index, std::move(inode));
        }
        // Matched only after the whole walk, because a link may be listed before its file. An item
        // whose inode has no file with data is left out of the map and stays as the stock handler
        // shows it.
        for (const auto& [index, inode] : withoutData) {
            if (const auto original = withData.find(inode); original != withData.end())
                originalOf_.emplace(index, original->second);
        }
        return S_OK;
    }

    std::unordered_map<uint32_t, uint32_t> originalOf_; ///< Of each hard link, the file that has its data.
};

} // namespace

HRESULT CreateCpioHandler(const StockLibrary& stock, ComPtr<IInArchive>& handler)
{
    ComPtr<IInArchive> inner;
    // On failure, such as E_NOTIMPL when the library has no such format, `handler` is left
    // untouched.
    RETURN_IF_FAILED(stock.CreateHandler(kStockCpioFormat, inner));
    handler = MakeObject<CpioHandler>(inner);
    return S_OK;
}

HRESULT CreateXarHandler(const StockLibrary& stock, ComPtr<IInArchive>& handler)
{
    ComPtr<IInArchive> inner;
    RETURN_IF_FAILED(stock.CreateHandler(kStockXarFormat, inner));
    // Starts with no links known, so until `Open` succeeds the wrapper passes calls on with their
    // indices unchanged.
    handler = MakeObject<XarHandler>(inner);
    return S_OK;
}

} // namespace NArchiveLib
