// The stock handler does not tell where a RAR item lies, so the headers of its volumes are walked once more,
// and matched with its items by their order. RAR 5 has a stock handler of its own.
#include "archivelib/index/index_formats.h"
#include "archivelib/index/index_handler.h"
#include "archivelib/rar/blake2sp.h"
#include "archivelib/rar/decoder.h"
#include "archivelib/rar/header_reader.h"
#include "archivelib/rar/rar5_header_reader.h"
#include "archivelib/rar4_handler.h"
#include "archivelib/rar5_handler.h"
#include "frame/stream_io.h"

#include <set>

namespace NArchiveLib {
namespace {

/// The method that the stock handler asks for to unpack an item that needs this version of RAR.
std::optional<uint64_t> MethodOfVersion(uint8_t version)
{
    constexpr uint8_t kVersion20 = 20;
    constexpr uint8_t kLastVersion = 40;
    constexpr uint64_t kMethodId15 = 0x40301;
    constexpr uint64_t kMethodId20 = 0x40302;
    if (version > kLastVersion)
        return std::nullopt;
    return version < kVersion20 ? kMethodId15 : version < NRar::kVersion29 ? kMethodId20 : NRar::kMethodId29;
}

/// Opens an archive with the stock handler of RAR 4, or else with that of RAR 5.
class EitherRarHandler final : public WrappedHandler<> {
public:
    EitherRarHandler(ComPtr<IInArchive> rar4, ComPtr<IInArchive> rar5)
        : WrappedHandler(rar4), rar4_(std::move(rar4)), rar5_(std::move(rar5))
    {
    }

    bool IsRar5() const { return &Inner() == rar5_.Get(); }

    HRESULT Open(IInStream* stream, const uint64_t*, IArchiveOpenCallback* callback) noexcept override
    {
        // The mount opens an archive where its marker lies, as a browse does. A stock handler that looked
        // farther by itself would find one behind other bytes without the handler in front of it.
        constexpr uint64_t kAtStart = 0;
        Rewrap(rar4_);
        const HRESULT status = rar4_->Open(stream, &kAtStart, callback);
        if (status != S_FALSE)
            return status;
        // The other handler begins where this one left the stream.
        Rewrap(rar5_);
        RETURN_IF_FAILED(SeekTo(*stream, 0));
        return rar5_->Open(stream, &kAtStart, callback);
    }

private:
    const ComPtr<IInArchive> rar4_;
    const ComPtr<IInArchive> rar5_;
};

/// Its method text: "m0:…" in RAR 4, "v6:m0:…" in RAR 5, where the first part is the version of the format.
bool IsStoredMethod(std::wstring_view method)
{
    if (method.starts_with(L'v'))
        method.remove_prefix(std::min(method.size(), method.find(L':') + 1));
    return method.starts_with(L"m0");
}

bool IsItem(const NRar::FileHeader& header)
{
    return !header.isSubBlock;
}

bool IsItem(const NRar5::FileHeader& header)
{
    return !header.isService;
}

bool ContinuesItem(const NRar::FileHeader& header)
{
    return header.Has(NRar::kFileSplitBefore);
}

bool ContinuesItem(const NRar5::FileHeader& header)
{
    return header.Has(NRar5::kHeaderSplitBefore);
}

class Blake2spCheck final : public InPlaceCheck {
public:
    explicit Blake2spCheck(const NRar5::Blake2spDigest& expected) : expected_(expected) {}

    void Update(ByteView bytes) override { hash_.Update(bytes); }
    bool Holds() override { return hash_.Final() == expected_; }

private:
    const NRar5::Blake2spDigest expected_;
    NRar5::Blake2sp hash_;
};

class IndexRar final : public IndexHandler {
public:
    IndexRar(ComPtr<EitherRarHandler> stock, const Catalogue& catalogue)
        : IndexHandler(stock, {.methodNotMountable = kIndexVersionNotMountable}), stock_(std::move(stock)),
          catalogue_(catalogue)
    {
    }

private:
    struct WalkedItem {
        std::optional<uint32_t> crc;
        std::optional<NRar5::Blake2spDigest> blake2sp;
        std::vector<Extent> parts;
        /// Its bytes, if any, are those of what it names, which the stock handler gives.
        bool isLink = false;
    };

    HRESULT Examine() override
    {
        std::set<uint64_t> methods;
        bool anyStored = false;
        for (uint32_t index = 0; index < ItemCount(); ++index) {
            if (ItemProperty(Inner(), index, kpidSolid).Bool().value_or(false))
                MarkSolid();
            if (SizeOf(index) == 0)
                continue;
            if (IsStored(index))
                anyStored = true;
            else
                methods.insert(MethodOf(index).value_or(0));
        }
        if (!std::ranges::all_of(methods,
                                 [&](uint64_t method) { return method && catalogue_.HasDecoder(method); }))
            return kIndexVersionNotMountable;

        // Without positions, stored items are decoded like the others. That is so with encrypted headers.
        walked_.clear();
        if (anyStored && (Failed(WalkVolumes()) || walked_.size() != ItemCount()))
            walked_.clear();
        return S_OK;
    }

    std::optional<uint64_t> MethodOf(uint32_t index) const
    {
        return stock_->IsRar5() ? std::optional(NRar5::kMethodId)
                                : MethodOfVersion(ItemProperty(Inner(), index, kpidUnpackVer).bVal);
    }

    bool IsStored(uint32_t index) const
    {
        return IsStoredMethod(ItemProperty(Inner(), index, kpidMethod).Text().value_or(L""));
    }

    HRESULT WalkVolumes()
    {
        return stock_->IsRar5() ? WalkVolumes<NRar5::CHeaderReader, NRar5::FileHeader>()
                                : WalkVolumes<NRar::CHeaderReader, NRar::FileHeader>();
    }

    /// Sub-blocks and service headers are no items: a comment, the quick-open list, a recovery record.
    template <class Reader, class Header>
    HRESULT WalkVolumes()
    {
        for (const auto& volume : Volumes()) {
            Reader reader(volume.Get(), [](SecretText<WCHAR>&) { return E_ABORT; });
            RETURN_IF_FAILED(reader.Open());
            std::optional<Header> header;
            do {
                RETURN_IF_FAILED(reader.Next(header));
                if (!header || !IsItem(*header))
                    continue;
                if (walked_.empty() || !ContinuesItem(*header))
                    walked_.emplace_back();
                walked_.back().crc = header->crc;
                if constexpr (std::is_same_v<Header, NRar5::FileHeader>) {
                    walked_.back().blake2sp = header->blake2sp;
                    walked_.back().isLink = header->redirection.has_value();
                }
                walked_.back().parts.push_back({volume.Get(), header->dataPosition, header->packedSize});
            } while (header);
        }
        return S_OK;
    }

    std::vector<Extent> FindStored(uint32_t index) override
    {
        const bool found = !walked_.empty() && !walked_[index].isLink && IsStored(index) &&
                           ItemProperty(Inner(), index, kpidCRC).UInt32() == walked_[index].crc;
        return found ? walked_[index].parts : std::vector<Extent>();
    }

    /// The engine checks a CRC-32, but knows no BLAKE2sp.
    std::unique_ptr<InPlaceCheck> CheckInPlace(uint32_t index) override
    {
        if (walked_.empty() || !walked_[index].blake2sp)
            return {};
        return std::make_unique<Blake2spCheck>(*walked_[index].blake2sp);
    }

    const ComPtr<EitherRarHandler> stock_;
    const Catalogue& catalogue_;
    std::vector<WalkedItem> walked_; ///< One for each item, or none.
};

} // namespace

HRESULT CreateIndexRar(const Catalogue& catalogue, ComPtr<IInArchive>& handler)
{
    ComPtr<IInArchive> rar4, rar5;
    RETURN_IF_FAILED(CreateRar4Handler(catalogue.Stock(), rar4));
    RETURN_IF_FAILED(CreateRar5Handler(catalogue.Stock(), rar5));
    handler = MakeObject<IndexRar>(MakeObject<EitherRarHandler>(rar4, rar5), catalogue);
    return S_OK;
}

} // namespace NArchiveLib
