/*
 * Connects the library's extraction with the host's callback and translates item results into host
 * statuses. For an item the library calls GetStream, writes the data, and then calls
 * SetOperationResult, which judges by the index, stream and link target that GetStream left
 * behind. Two kinds of item without data are handled there: a bare symbolic link receives its
 * target as content, and an orphaned hard link is reported as unavailable.
 */
#include "archive/extract.h"

#include "archive/framework/conversion.h"
#include "archive/out_streams.h"
#include "frame/stream_io.h"
#include "platform/text.h"

using namespace NDVModule;

namespace NDV7Z {
namespace {

class C7ZExtractCallback final
    : public LibraryObject<NSevenZip::IArchiveExtractCallback, NSevenZip::ICryptoGetTextPassword> {
public:
    C7ZExtractCallback(const NFramework::CArc& arc, IDVExtractCallback& host, ExtractMode testMode)
        : arc_(arc), hostCallback_(&host), testMode_(testMode)
    {
    }

    HRESULT SetTotal(uint64_t total) noexcept override { return hostCallback_->SetTotal(total); }
    HRESULT SetCompleted(const uint64_t* bytes) noexcept override
    {
        return hostCallback_->SetCompleted(bytes);
    }
    HRESULT PrepareOperation(int32_t) noexcept override { return S_OK; }

    HRESULT GetStream(uint32_t index, ISequentialOutStream** out, int32_t) noexcept override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        // Cleared before the host is asked, so that an item which it skips is not judged by the
        // stream or link target of the one before.
        outputStream_.Reset();
        linkTarget_.reset();
        // SetOperationResult is not told the index, so it is kept for the lookup among the
        // orphaned links.
        currentIndex_ = index;

        ComPtr<IDVItemOutStream> stream;
        const HRESULT status = hostCallback_->GetStream(index, testMode_, stream.Put());
        if (status < 0)
            return status;
        // The host does not want this item. A null stream with S_OK lets the library go on to the
        // next.
        if (status == S_FALSE || !stream)
            return S_OK;
        return Guarded([&] {
            linkTarget_ = BareLinkTarget(arc_, index);
            // Kept here as well as given to the library, because the count of written bytes is
            // needed once the item ends.
            outputStream_ = MakeObject<C7ZOutStream>(*stream);
            *out = ComPtr(outputStream_).Detach();
            return S_OK;
        });
    }

    HRESULT SetOperationResult(int32_t result) noexcept override
    {
        // The count guards against appending the target to data that the library did deliver after
        // all.
        if (result == kItemGood && linkTarget_ && outputStream_ && outputStream_->Written() == 0)
            RETURN_IF_FAILED(WriteAll(*outputStream_, BytesOf(*linkTarget_)));
        // Tested or extracted, such a link is as good as the item that it names.
        if (result == kItemGood && arc_.orphanHardLinks.contains(currentIndex_) &&
            (!outputStream_ || outputStream_->Written() == 0))
            result = kItemUnavailable;
        outputStream_.Reset();
        // A host stops the operation through its progress or its streams.
        std::ignore = hostCallback_->SetOperationResult(HostResultOf(result));
        return S_OK;
    }

    HRESULT CryptoGetTextPassword(NSevenZip::BSTR* password) noexcept override
    {
        return NFramework::RelayPassword(
            password, [&](BSTR* text) { return hostCallback_->CryptoGetTextPassword(text); });
    }

private:
    // A reference, so the archive must outlive this callback.
    const NFramework::CArc& arc_;
    const ComPtr<IDVExtractCallback> hostCallback_;
    const ExtractMode testMode_;
    ComPtr<C7ZOutStream> outputStream_;
    std::optional<std::string> linkTarget_;
    uint32_t currentIndex_ = 0;
};

} // namespace

std::optional<std::string> BareLinkTarget(const NFramework::CArc& arc, uint32_t index)
{
    const PropVariant target = arc.ItemProperty(index, kpidSymLink);
    // A missing size counts as zero here, so a link whose format gives no size is still taken as
    // bare.
    if (target.Text().value_or(u"").empty() || arc.ItemProperty(index, kpidIsDir).Bool().value_or(false) ||
        arc.ItemProperty(index, kpidSize).Number().value_or(0) != 0)
        return std::nullopt;
    return NPlatform::ToUtf8(*target.Text());
}

HRESULT HostResultOf(int32_t itemResult)
{
    switch (itemResult) {
    case kItemDataError: return ERR_ITEM_DATA;
    case kItemCrcError: return ERR_ITEM_CRC;
    case kItemWrongPassword: return ERR_ITEM_PASSWORD;
    case kItemFailed: return ERR_ITEM_FAILED;
    // Results without a case pass through as their own number, kItemGood and kItemUnavailable
    // among them.
    default: return HRESULT{itemResult};
    }
}

HRESULT StatusOfItem(int32_t itemResult)
{
    const HRESULT status = HostResultOf(itemResult);
    // Negative numbers are failures already. A positive one would pass for success, so the switch
    // below turns it into a failure.
    if (status <= S_OK)
        return status;
    switch (itemResult) {
    case kItemUnsupportedMethod: return ERR_ITEM_FAILED;
    // As a volume that is missing, or the item that a link names.
    case kItemUnavailable: return StatusOf(SystemError::FileNotFound);
    default: return ERR_ITEM_DATA;
    }
}

HRESULT ExtractThroughLibrary(const NFramework::CArc& arc, ItemSelection items, ExtractMode testMode,
                              IDVExtractCallback& callback)
{
    if (!items.FitsArchiveOf(arc.itemCount))
        return E_INVALIDARG;
    const auto bridge = MakeObject<C7ZExtractCallback>(arc, callback, testMode);
    // A failure of the run itself takes precedence over the archive's damage, which is reported
    // only after the items have been handed out.
    RETURN_IF_FAILED(arc.archive->Extract(items.indices, items.count, testMode, bridge.Get()));
    return arc.damage;
}

} // namespace NDV7Z
