#include "archivelib/index/decode_pass.h"

#include "frame/stream_io.h"

using NDVModule::kItemDataError;
using NDVModule::kItemGood;

namespace NArchiveLib {
namespace {

/// The stock handler's callback, and the stream of each item in turn.
class DecodePass final
    : public LibraryObject<IArchiveExtractCallback, ICryptoGetTextPassword, ISequentialOutStream> {
public:
    DecodePass(std::span<DecodeJob> jobs, DecodedItems& decoded, IArchiveExtractCallback& caller,
               Reporting reporting)
        : jobs_(jobs), decoded_(decoded), passwords_(TryQuery<ICryptoGetTextPassword>(&caller)),
          observer_(reporting == Reporting::AsTest ? &caller : nullptr)
    {
    }

    HRESULT SetTotal(uint64_t) noexcept override { return S_OK; }
    /// The stock handlers differ in what they count, so the bytes that they have written are reported.
    HRESULT SetCompleted(const uint64_t*) noexcept override { return ReportProgress(); }
    HRESULT PrepareOperation(int32_t) noexcept override { return S_OK; }

    HRESULT CryptoGetTextPassword(BSTR* password) noexcept override
    {
        return passwords_ ? passwords_->CryptoGetTextPassword(password) : E_ABORT;
    }

    HRESULT GetStream(uint32_t index, ISequentialOutStream** out, int32_t) noexcept override
    {
        *out = nullptr;
        const auto job = std::ranges::lower_bound(jobs_, index, {}, &DecodeJob::index);
        job_ = job != jobs_.end() && job->index == index ? &*job : nullptr;
        if (!job_)
            return S_OK;
        written_ = 0;
        if (job_->place)
            RETURN_IF_FAILED(Guarded([&] { return decoded_.Begin(index, *job_->place); }));
        if (observer_) {
            RETURN_IF_FAILED(observer_->GetStream(index, observerStream_.Put(), kAskTest));
            RETURN_IF_FAILED(observer_->PrepareOperation(kAskTest));
        }
        return QueryInterface(ISequentialOutStream::iid, reinterpret_cast<void**>(out));
    }

    HRESULT Write(const void* data, uint32_t size, uint32_t* done) noexcept override
    {
        SetOptional(done, size);
        if (!job_)
            return E_FAIL;
        // To a decoder's caller S_FALSE means bad data.
        if (!FitsWithin(written_, size, job_->size))
            return S_FALSE;
        written_ += size;
        completed_ += size;
        if (job_->place)
            RETURN_IF_FAILED(Guarded([&] { return decoded_.Add(BytesAt(data, size)); }));
        if (observerStream_)
            RETURN_IF_FAILED(WriteAll(*observerStream_, BytesAt(data, size)));
        return ReportProgress();
    }

    HRESULT SetOperationResult(int32_t result) noexcept override
    {
        DecodeJob* job = std::exchange(job_, nullptr);
        if (!job)
            return S_OK;
        job->result = result == kItemGood && written_ != job->size ? kItemDataError : result;
        if (job->result == kItemGood && job->place)
            RETURN_IF_FAILED(Guarded([&] { return decoded_.Commit(); }));
        observerStream_.Reset();
        return observer_ ? observer_->SetOperationResult(job->result) : S_OK;
    }

private:
    /// Once it has an item's result, the caller counts that item by itself.
    HRESULT ReportProgress() { return observer_ && job_ ? observer_->SetCompleted(&completed_) : S_OK; }

    const std::span<DecodeJob> jobs_;
    DecodedItems& decoded_;
    const ComPtr<ICryptoGetTextPassword> passwords_;
    const ComPtr<IArchiveExtractCallback> observer_;
    ComPtr<ISequentialOutStream> observerStream_;
    DecodeJob* job_ = nullptr;
    uint64_t written_ = 0;   ///< Of this item.
    uint64_t completed_ = 0; ///< Of all.
};

} // namespace

HRESULT RunDecodePass(IInArchive& stock, std::span<DecodeJob> jobs, DecodedItems& decoded,
                      IArchiveExtractCallback& caller, Reporting reporting)
{
    std::vector<uint32_t> indices(jobs.size());
    std::ranges::transform(jobs, indices.begin(), &DecodeJob::index);
    const auto pass = MakeObject<DecodePass>(jobs, decoded, caller, reporting);
    const HRESULT status =
        stock.Extract(indices.data(), static_cast<uint32_t>(indices.size()), 0, pass.Get());
    decoded.Abandon();
    return status == S_FALSE ? pass->SetOperationResult(kItemDataError) : status;
}

} // namespace NArchiveLib
