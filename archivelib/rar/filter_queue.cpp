/*
 * Collects the filters that a block announces and applies them as the window is written out.
 * `ReadRecord` takes a record's bytes through the block decoder, `ParseRecord` reads them as bits
 * and looks up or adds the program, and `Enqueue` puts the stretch in line. `Write` copies plain
 * bytes as they are and sends complete stretches through their filters. It looks no further than
 * the front of `waiting_`, so it relies on the order that `Enqueue` keeps. Programs last until
 * `Reset`, waiting stretches no longer than to the next `BeginItem`.
 */
#include "archivelib/rar/filter_queue.h"

#include "frame/stream_io.h"

#include <numeric>

namespace NRar {
namespace {

/// The memory of the machine that the programs were written for.
constexpr uint32_t kLongestStretch = 256 * KiB;

constexpr uint32_t kLargestProgram = 64 * KiB;
/// RAR stays far below these.
constexpr size_t kMostPrograms = 8192;
constexpr size_t kMostWaiting = 8192;
constexpr size_t kMostOnOneStretch = 16;

/// Two bits tell its size. A byte below 16, which would have fitted in four bits, begins a negative number.
uint32_t TakeNumber(BitReader& bits)
{
    switch (bits.Take(2)) {
    case 0: return bits.Take(4);
    // The bits 0101 1010 give 0x5A. If the first four are 0, twelve are taken: 0000 1111 1110
    // gives 0xFFFFFFFE, which is -2.
    case 1: return bits.Peek(4) != 0 ? bits.Take(8) : 0xFFFFFF00 | bits.Take(12);
    case 2: return bits.Take(16);
    default: return bits.Take(32);
    }
}

bool TakeBytes(BlockDecoder& block, BitReader& bits, MutableByteView bytes)
{
    for (uint8_t& byte : bytes) {
        const auto taken = block.TakeRecordByte(bits);
        if (!taken)
            return false;
        byte = *taken;
    }
    return true;
}

// Low bits of 0 to 5 mean 1 to 6 bytes. With 6, a further byte is added to 7, so that 10 gives 17;
// with 7, the size is a big-endian word.
std::optional<size_t> TakeRecordSize(BlockDecoder& block, BitReader& bits, uint8_t flags)
{
    const uint8_t size = flags & kRecordSizeMask;
    if (size == kRecordSizeInWord) {
        Be16 word;
        return TakeBytes(block, bits, MutableBytesOf(word)) ? std::optional<size_t>(word) : std::nullopt;
    }
    const auto more = size == kRecordSizeInByte ? block.TakeRecordByte(bits) : uint8_t{0};
    return more ? std::optional<size_t>(size + 1 + *more) : std::nullopt;
}

HRESULT TakeProgram(BitReader& record, FilterKind& kind)
{
    const uint32_t size = TakeNumber(record);
    if (size == 0 || size >= kLargestProgram)
        return S_FALSE;
    Bytes program(size);
    std::ranges::generate(program, [&] { return record.TakeByte(); });
    // Must come before the parity: zeros made up beyond the end would not change it.
    RETURN_IF_FAILED(record.Status());
    // Its first byte is the parity of the others.
    if (std::reduce(program.begin(), program.end(), 0, std::bit_xor()) != 0)
        return S_FALSE;
    // An intact program that is unknown is told apart from a damaged one.
    const auto recognised = RecogniseProgram(program);
    if (!recognised)
        return E_NOTIMPL;
    kind = *recognised;
    return S_OK;
}

} // namespace

// Stretches that wait keep their filters, since they hold copies and do not refer to `programs_`.
void FilterQueue::Reset()
{
    programs_.clear();
    lastProgram_ = 0;
}

void FilterQueue::BeginItem(uint64_t position)
{
    waiting_.clear();
    itemBegin_ = writtenUpTo_ = position;
}

HRESULT FilterQueue::ReadRecord(BlockDecoder& block, BitReader& bits, uint64_t position)
{
    const auto flags = block.TakeRecordByte(bits);
    const auto size = flags ? TakeRecordSize(block, bits, *flags) : std::nullopt;
    if (!size)
        return S_FALSE;
    Bytes bytes(*size);
    if (!TakeBytes(block, bits, bytes))
        return S_FALSE;
    // The whole record has left the block by now, so data that `ParseRecord` does not read cannot
    // put the block out of step.
    BitReader record(bytes);
    return ParseRecord(*flags, record, position);
}

HRESULT FilterQueue::ParseRecord(uint8_t flags, BitReader& record, uint64_t position)
{
    if (flags & kRecordHasNumber) {
        if (const uint32_t number = TakeNumber(record))
            lastProgram_ = number - 1;
        else
            Reset();
    }
    // A number one past the last program announces a new one; a greater one would leave a gap.
    // With 2 programs known, number 3 adds a third and number 4 is damage.
    if (lastProgram_ > programs_.size() || lastProgram_ >= kMostPrograms)
        return S_FALSE;
    const bool isNew = lastProgram_ == programs_.size();
    // A new program starts with a length of 0, so without a length in its record the stretch is
    // empty and `Enqueue` drops it.
    Program& program = isNew ? programs_.emplace_back() : programs_[lastProgram_];

    // Counted from the record's place in the window: at 1000, a start of 20 with the later-start
    // flag gives 1000 + 20 + 258 = 1278.
    const uint64_t begin =
        position + TakeNumber(record) + (flags & kRecordStartsLater ? kRecordLaterStart : 0);
    if (flags & kRecordHasLength)
        program.lastLength = TakeNumber(record);
    std::array<uint32_t, kRegisterCount> registers{};
    // The lowest bit stands for register 0. All that are given must be read to reach the program
    // behind them, though the filters use just the first two.
    const uint32_t given = flags & kRecordHasRegisters ? record.Take(kRegisterCount) : 0;
    for (unsigned index = 0; index < kRegisterCount; ++index)
        registers[index] = given >> index & 1 ? TakeNumber(record) : 0;
    if (isNew)
        RETURN_IF_FAILED(TakeProgram(record, program.kind));
    // No standard program reads the data that may follow.
    RETURN_IF_FAILED(record.Status());
    if (program.lastLength > kLongestStretch)
        return S_FALSE;
    return Enqueue({begin, begin + program.lastLength, {program.kind, {registers[0], registers[1]}}});
}

HRESULT FilterQueue::Enqueue(const Stretch& stretch)
{
    if (stretch.begin == stretch.end)
        return S_OK;
    if (stretch.end - stretch.begin > Window::kLongestHeldBack || waiting_.size() == kMostWaiting)
        return S_FALSE;
    if (!waiting_.empty() && stretch.begin < waiting_.back().end) {
        const auto isSame = [&](const Stretch& other) {
            return other.begin == stretch.begin && other.end == stretch.end;
        };
        // Counts, from the back, the waiting stretches with exactly these bounds. 0 means a
        // partial overlap, and 16 is as many as one stretch may have.
        const auto same = std::find_if_not(waiting_.rbegin(), waiting_.rend(), isSame) - waiting_.rbegin();
        if (same == 0 || same == kMostOnOneStretch)
            return S_FALSE;
    }
    waiting_.push_back(stretch);
    return S_OK;
}

HRESULT FilterQueue::Write(const Window& window, uint64_t end, ISequentialOutStream& out)
{
    while (writtenUpTo_ < end) {
        // If 500 to 700 waits and `end` is 600, bytes up to 500 go out and the loop breaks; the
        // stretch follows once `end` reaches 700.
        const uint64_t plainEnd = waiting_.empty() ? end : std::min(end, waiting_.front().begin);
        HRESULT status = S_OK;
        if (writtenUpTo_ < plainEnd) {
            for (const ByteView piece : window.Between(std::exchange(writtenUpTo_, plainEnd), plainEnd)) {
                if (status == S_OK && !piece.empty())
                    status = WriteAll(out, piece);
            }
        } else if (waiting_.front().end <= end)
            status = WriteFirstStretch(window, out);
        else
            break;
        if (status != S_OK)
            return status;
    }
    return S_OK;
}

HRESULT FilterQueue::WriteFirstStretch(const Window& window, ISequentialOutStream& out)
{
    // A copy, since the loop below removes the front element while it still compares with it.
    const Stretch first = waiting_.front();
    // Later matches refer to the bytes as they were before the filter.
    Bytes block;
    for (const ByteView piece : window.Between(first.begin, first.end))
        Append(block, piece);
    // Several filters on one stretch run in the order they were announced, each on the result of
    // the one before. Offsets count from the start of the item, not of the window.
    for (; !waiting_.empty() && waiting_.front().begin == first.begin; waiting_.pop_front()) {
        if (!UndoFilter(waiting_.front().filter, first.begin - itemBegin_, block))
            return S_FALSE;
    }
    writtenUpTo_ = first.end;
    return WriteAll(out, block);
}

} // namespace NRar
