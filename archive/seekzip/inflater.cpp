#include "archive/seekzip/inflater.h"

#include <cstring>

namespace NSeekZip {
namespace {

constexpr int kRawWindowBits = -MAX_WBITS;

/// What a decoder that only goes forwards keeps.
constexpr size_t kShortHistory = 64 * KiB;
/// What it keeps once it has gone back: the history holds a whole span and a read behind it.
constexpr size_t kLongestHistory = 2 * MiB + 256 * KiB;

/// What zlib tells in `data_type` after a call with Z_BLOCK.
constexpr int kUnusedBitsMask = 7;
constexpr int kInLastBlock = 64;
constexpr int kAtBlockBoundary = 128;

} // namespace

ZipX::~ZipX()
{
    if (initialised_)
        inflateEnd(&stream_);
}

bool ZipX::ZipXInit()
{
    initialised_ = inflateInit2(&stream_, kRawWindowBits) == Z_OK;
    return initialised_;
}

HRESULT ZipX::ReadAt(EntryRecord& entry, uint64_t offset, ByteView& data)
{
    data = {};
    RETURN_IF_FAILED(entry.damage);
    const bool held = running_ && offset >= historyStart_ && offset < DecodedEnd();
    if (!held) {
        const AccessPoint* point = entry.PointBefore(offset);
        const bool behind = running_ && offset < historyStart_;
        goesBack_ |= behind;
        if (!running_ || behind || (point && point->output > DecodedEnd()))
            Restart(entry, point);
        RETURN_IF_FAILED(DecodeUpTo(entry, offset));
    }
    if (offset >= historyStart_ && offset < DecodedEnd())
        data = ByteView(history_).subspan(offset - historyStart_, DecodedEnd() - offset);
    return S_OK;
}

void ZipX::Restart(const EntryRecord& entry, const AccessPoint* point)
{
    inflateReset(&stream_);
    stream_.next_in = nullptr;
    stream_.avail_in = 0;
    const size_t historySize =
        goesBack_ ? std::clamp<uint64_t>(2 * entry.span, kShortHistory, kLongestHistory) : kShortHistory;
    if (history_.size() < historySize)
        history_.resize(historySize);
    filled_ = 0;
    running_ = true;
    ended_ = false;

    size_t windowSize = 0;
    // Without its window a point is of no use; the start of the stream always serves.
    if (point && book_.Packer().Unpack(point->window, window_, windowSize)) {
        if (point->bits != 0)
            inflatePrime(&stream_, point->bits, point->value);
        inflateSetDictionary(&stream_, window_.data(), static_cast<uInt>(windowSize));
        inputEnd_ = point->input;
        historyStart_ = point->output;
        crc_ = point->crc;
    } else {
        inputEnd_ = 0;
        historyStart_ = 0;
        crc_ = 0;
    }
}

HRESULT ZipX::DecodeUpTo(EntryRecord& entry, uint64_t offset)
{
    while (!ended_ && DecodedEnd() <= offset) {
        if (stream_.avail_in == 0) {
            ByteView input;
            // The decoder is left waiting, so a later read may find the file readable again.
            if (Failed(source_.ReadCompressed(inputEnd_, input)))
                return S_OK;
            if (input.empty()) {
                ended_ = true;
                entry.EndsAt(DecodedEnd());
                break;
            }
            stream_.next_in = const_cast<Bytef*>(input.data());
            stream_.avail_in = static_cast<uInt>(input.size());
            inputEnd_ += input.size();
        }
        MakeRoom();
        uint8_t* const output = history_.data() + filled_;
        const Bytef* const input = stream_.next_in;
        stream_.next_out = output;
        stream_.avail_out = static_cast<uInt>(history_.size() - filled_);
        const int result = inflate(&stream_, Z_BLOCK);
        if (stream_.next_in != input)
            lastByte_ = stream_.next_in[-1];
        const ByteView produced(output, stream_.next_out);
        entry.Advance(DecodedEnd(), produced, crc_);
        filled_ += produced.size();

        if (result == Z_STREAM_END) {
            ended_ = true;
            entry.EndsAt(DecodedEnd());
        } else if (result == Z_DATA_ERROR) {
            // The bytes before stay readable, as far as anything can tell.
            ended_ = true;
            entry.EndsAt(DecodedEnd());
        } else if (result != Z_OK) {
            running_ = false;
            return S_OK;
        } else if ((stream_.data_type & (kAtBlockBoundary | kInLastBlock)) == kAtBlockBoundary &&
                   DecodedEnd() >= entry.LastPointOutput() + entry.span) {
            LayPoint(entry);
        }
        RETURN_IF_FAILED(entry.damage);
    }
    return entry.damage;
}

void ZipX::MakeRoom()
{
    if (filled_ < history_.size())
        return;
    const size_t kept = history_.size() / 2;
    std::memmove(history_.data(), history_.data() + filled_ - kept, kept);
    historyStart_ += filled_ - kept;
    filled_ = kept;
}

void ZipX::LayPoint(EntryRecord& entry)
{
    uInt windowSize = kWindowSize;
    inflateGetDictionary(&stream_, window_.data(), &windowSize);
    const auto bits = static_cast<uint8_t>(stream_.data_type & kUnusedBitsMask);
    book_.AddPoint(entry, {.output = DecodedEnd(),
                           .input = inputEnd_ - stream_.avail_in,
                           .bits = bits,
                           .value = static_cast<uint8_t>(bits == 0 ? 0 : lastByte_ >> (8 - bits)),
                           .crc = crc_,
                           .window = book_.Packer().Pack(ByteView(window_).first(windowSize))});
}

} // namespace NSeekZip
