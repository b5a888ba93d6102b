#include "archive/seekzip/seek_zip.h"

#include "archive/read_ahead.h"
#include "archive/seekzip/inflater.h"
#include "frame/bytes.h"
#include "platform/text.h"
#include "tarvolo/object.h"

#include <list>

namespace NSeekZip {
namespace {

constexpr size_t kBufferSize = 128 * KiB;
/// Most entries are small, and their compressed size is not known here.
constexpr size_t kFirstInputSize = 2 * KiB;
constexpr size_t kMostReaders = 8;
/// For the access points of all entries: a few thousand, which keep a read of a 4 GiB entry within a few MiB.
constexpr size_t kPointBudget = 16 * MiB;

/// Reads one entry, and can be turned to another of the same method.
class I_Vek {
public:
    I_Vek(NDV7Z::ReadAheadFile& file, bool stored) : file_(file), stored_(stored) {}
    virtual ~I_Vek() = default;

    bool IsStored() const { return stored_; }
    uint64_t GetKey() const { return dataPosition_; }
    virtual void TurnTo(uint64_t dataPosition) { dataPosition_ = dataPosition; }

    /// No bytes when they cannot be read; the entry's damage once that is known.
    virtual HRESULT Read(EntryRecord& entry, uint64_t offset, size_t wanted, ByteView& data) = 0;

protected:
    HRESULT ReadFromFile(uint64_t offset, size_t wanted, ByteView& data)
    {
        size_t done = 0;
        if (FitsWithin(dataPosition_, offset, ~uint64_t{0})) {
            const MutableByteView buffer = std::span(buffer_).first(std::min(wanted, kBufferSize));
            RETURN_IF_FAILED(file_.ReadAt(dataPosition_ + offset, buffer, done));
        }
        data = {buffer_.data(), done};
        return S_OK;
    }

private:
    NDV7Z::ReadAheadFile& file_;
    const bool stored_;
    uint64_t dataPosition_ = 0;
    std::array<uint8_t, kBufferSize> buffer_;
};

class Vek_StoreMode final : public I_Vek {
public:
    explicit Vek_StoreMode(NDV7Z::ReadAheadFile& file) : I_Vek(file, /*stored=*/true) {}

    HRESULT Read(EntryRecord& entry, uint64_t offset, size_t wanted, ByteView& data) override
    {
        RETURN_IF_FAILED(entry.damage);
        if (Failed(ReadFromFile(offset, wanted, data)))
            data = {};
        // Only a read that goes on from where the checked bytes end can check more.
        const uint64_t checked = entry.checkedSize;
        if (offset <= checked && checked - offset < data.size())
            entry.checkedSize += entry.Advance(checked, data.subspan(checked - offset), entry.checkedCrc);
        if (Failed(entry.damage))
            data = {};
        return entry.damage;
    }
};

class Vek final : public I_Vek, private I_ReadZip {
public:
    Vek(NDV7Z::ReadAheadFile& file, EntryBook& book) : I_Vek(file, /*stored=*/false), inflater_(*this, book)
    {
    }

    bool Init() { return inflater_.ZipXInit(); }

    void TurnTo(uint64_t dataPosition) override
    {
        I_Vek::TurnTo(dataPosition);
        inflater_.ForgetEntry();
    }

    HRESULT Read(EntryRecord& entry, uint64_t offset, size_t, ByteView& data) override
    {
        return inflater_.ReadAt(entry, offset, data);
    }

private:
    HRESULT ReadCompressed(uint64_t offset, ByteView& data) override
    {
        return ReadFromFile(offset, offset == 0 ? kFirstInputSize : kBufferSize, data);
    }

    ZipX inflater_;
};

class CSeekZip final : public ComObject<ISeekZipInterface> {
public:
    HRESULT Open(const WCHAR* path) noexcept override
    {
        return OpenWith([&] { return file_.Open(ViewOf(path), NDV7Z::FileJoining::SplitSet); });
    }

    HRESULT OpenDisks(const WCHAR* lastDisk, uint32_t count) noexcept override
    {
        return OpenWith([&] { return file_.OpenDisks(ViewOf(lastDisk), count); });
    }

    HRESULT Read(uint64_t dataPosition, int32_t stored, uint64_t offset, const uint8_t** data,
                 uint32_t* length) noexcept override
    {
        if (!book_ || Failed(Guarded([&] { return BringReaderToFront(dataPosition, stored != 0); })))
            return E_FAIL;
        ByteView bytes;
        const HRESULT status = Guarded([&] {
            EntryRecord& entry = book_->Find(dataPosition, stored != 0);
            return readers_.front()->Read(entry, offset, *length, bytes);
        });
        *data = Succeeded(status) ? bytes.data() : nullptr;
        *length = Succeeded(status) ? static_cast<uint32_t>(bytes.size()) : 0;
        return status;
    }

    HRESULT ExpectEntry(uint64_t dataPosition, int32_t stored, uint64_t size, uint32_t crc) noexcept override
    {
        if (!book_)
            return E_FAIL;
        return Guarded([&] {
            book_->Expect(dataPosition, stored != 0, size, crc);
            return S_OK;
        });
    }

private:
    template <class OpenFile>
    HRESULT OpenWith(OpenFile&& open) noexcept
    {
        readers_.clear();
        book_.reset();
        ahead_.Forget();
        const HRESULT status = Guarded([&] {
            RETURN_IF_FAILED(open());
            book_.emplace(kPointBudget);
            return S_OK;
        });
        return Succeeded(status) ? S_OK : E_FAIL;
    }

    HRESULT BringReaderToFront(uint64_t dataPosition, bool stored)
    {
        const auto found = std::ranges::find_if(readers_, [&](const auto& reader) {
            return reader->GetKey() == dataPosition && reader->IsStored() == stored;
        });
        if (found != readers_.end()) {
            readers_.splice(readers_.begin(), readers_, found);
            return S_OK;
        }
        std::unique_ptr<I_Vek> reader = TakeFreeReader(stored);
        if (!reader)
            return E_FAIL;
        reader->TurnTo(dataPosition);
        readers_.push_front(std::move(reader));
        return S_OK;
    }

    /// The one that has to go is used again if it suits: its buffers are as good as new ones.
    std::unique_ptr<I_Vek> TakeFreeReader(bool stored)
    {
        if (readers_.size() == kMostReaders) {
            std::unique_ptr<I_Vek> oldest = std::move(readers_.back());
            readers_.pop_back();
            if (oldest->IsStored() == stored)
                return oldest;
        }
        if (stored)
            return std::make_unique<Vek_StoreMode>(ahead_);
        auto reader = std::make_unique<Vek>(ahead_, *book_);
        return reader->Init() ? std::move(reader) : nullptr;
    }

    NDV7Z::JoinedFile file_;
    /// Many small entries lie one after another, each read from its start.
    NDV7Z::ReadAheadFile ahead_{file_};
    /// Before the readers, which refer to it.
    std::optional<EntryBook> book_;
    std::list<std::unique_ptr<I_Vek>> readers_; ///< The one used last comes first.
};

} // namespace

HRESULT CreateSeekZip(ISeekZipInterface** out) noexcept
{
    if (!out)
        return E_INVALIDARG;
    *out = ComPtr<ISeekZipInterface>(new (std::nothrow) CSeekZip).Detach();
    return S_OK;
}

ZipMethod ZipMethodOf(StringView text)
{
    // Options follow a colon or a space; a cipher comes first, and so makes it another method.
    const StringView name = text.substr(0, text.find_first_of(u": "));
    if (NPlatform::EqualsNoCase(name, u"Store"))
        return ZipMethod::Store;
    return NPlatform::EqualsNoCase(name, u"Deflate") ? ZipMethod::Deflate : ZipMethod::Other;
}

} // namespace NSeekZip
