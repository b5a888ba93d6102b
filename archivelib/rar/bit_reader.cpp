/*
 * Keeps bits from a stream in a 64-bit store, the next bit on top. Past the end of the input it
 * makes up zero bits and counts them, which is how AtEnd tells that no real ones remain.
 */
#include "archivelib/rar/bit_reader.h"

namespace NRar {
namespace {

constexpr uint64_t kReadSize = 64 * KiB;

} // namespace

bool BitReader::AtEnd()
{
    Refill();
    return heldCount_ <= madeUpCount_;
}

void BitReader::RefillByBytes()
{
    for (; heldCount_ + 8 <= kMostHeld; heldCount_ += 8, bitsHeldSoFar_ += 8) {
        if (unread_.empty() && streamLeft_ != 0)
            ReadMore();
        if (unread_.empty()) {
            madeUpCount_ += 8;
        } else {
            // With 12 bits held, the byte lands in bits 51 to 44.
            held_ |= uint64_t{unread_.front()} << (64 - 8) >> heldCount_;
            unread_ = unread_.subspan(1);
        }
    }
}

void BitReader::ReadMore()
{
    buffer_.resize(std::min(kReadSize, streamLeft_));
    uint32_t done = 0;
    const HRESULT status = stream_->Read(buffer_.data(), static_cast<uint32_t>(buffer_.size()), &done);
    if (status != S_OK)
        endStatus_ = status;
    streamLeft_ = status != S_OK || done == 0 ? 0 : streamLeft_ - done;
    bytesRead_ += done;
    unread_ = ByteView(buffer_).first(done);
}

} // namespace NRar
