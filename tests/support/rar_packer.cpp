/*
 * Packs items into RAR streams, one for each compressed item or one for all of them when solid.
 * StreamPacker cuts an item into blocks of kBlockSize, puts the filter records that start in a
 * block ahead of its bytes, and finds matches through two hash tables over everything the stream
 * has seen. The block writers turn the results into bits. Items must be added in order, and their
 * data may be fetched only after the last, because an open LZ block is written by a later item.
 */
#include "support/rar_packer.h"

#include "archivelib/rar/filter_queue.h"
#include "archivelib/rar/rar_format.h"
#include "support/data.h"
#include "support/rar_blocks.h"

#include <numeric>

using namespace NRar;

namespace NTest {
namespace {

/// Small, so that a small item has several.
constexpr size_t kBlockSize = 32 * KiB;
constexpr size_t kLongestMatch = 257;

void PutNumber(BitWriter& out, uint32_t number)
{
    // The class picks 4, 8, 16 or 32 bits, the fewest that hold the number: 300 is above 0xFF, so
    // it has class 2 and takes 16 bits.
    const unsigned sizeClass = (number > 0xF) + (number > 0xFF) + (number > 0xFFFF);
    out.Put(sizeClass, 2);
    out.Put(number, 4 << sizeClass);
}

/// Appends the four bytes that give the whole the wanted CRC-32.
void ForceChecksum(Bytes& bytes, uint32_t wanted)
{
    constexpr uint32_t kPolynomial = 0xEDB88320;
    uint32_t state = ~wanted;
    // Runs the CRC register backwards over 32 zero bits, from its wanted end. The polynomial has
    // its top bit set, so a set top bit tells that a step had applied it. What this start differs
    // in from the present register is what the four bytes must be.
    for (int bit = 0; bit < 32; ++bit)
        state = state >> 31 ? (state ^ kPolynomial) << 1 | 1 : state << 1;
    Append(bytes, Le32(state ^ ~Checksum(bytes)));
}

/// A well-formed program that is all constants and no instructions.
Bytes StandInProgram(const RarFilter& filter)
{
    constexpr size_t kBytesBesideConstants = 3;
    const StandardProgram& standard =
        *std::ranges::find(kStandardPrograms, filter.filter.kind, &StandardProgram::kind);
    // The last four bytes fix the CRC-32, but the XOR of all bytes must be 0 as well. The
    // constants therefore carry the attempt number, which changes until both hold. The filter's
    // kind must be in kStandardPrograms.
    for (uint32_t attempt = 0;; ++attempt) {
        BitWriter program;
        program.Put(0, 8);
        program.Put(1, 1);
        PutNumber(program, standard.size - kBytesBesideConstants - 1);
        program.Put(attempt, 32);
        program.bytes.resize(standard.size - sizeof(Le32));
        ForceChecksum(program.bytes, standard.crc + filter.isUnknown);
        if (std::reduce(program.bytes.begin(), program.bytes.end(), 0, std::bit_xor()) == 0)
            return program.bytes;
    }
}

/// One stream: a single item, or all of a solid archive.
class StreamPacker {
public:
    explicit StreamPacker(PpmSettings ppm) : ppm_(out_, ppm.order, ppm.memoryMiB) {}

    /// Every other item leaves its last LZ block open, if `next` can go on with it.
    void Add(const RarItem& item, const RarItem* next)
    {
        const size_t begin = history_.size();
        Append(history_, item.data);
        auto filter = item.filters.begin();
        size_t at = 0;
        do {
            UseBlockFor(item.method, at == 0);
            const size_t end = std::min(at + kBlockSize, item.data.size());
            // The start is sent relative to the block's first byte, so all records must come
            // before AddBytes. Filters out of order would miss their block.
            for (; filter != item.filters.end() && filter->start < end; ++filter)
                block_->AddFilterRecord(FilterRecord(*filter, filter->start - at));
            AddBytes(begin + at, begin + end);
            at = end;
        } while (at < item.data.size());

        // The counter moves only for items that could leave their block open, so the first, third
        // and so on of those do. The last item has no `next`, which makes sure that its block gets
        // written.
        const bool staysOpen = block_ == &lz_ && next && next->method == RarMethod::Lz && ++itemCount_ % 2;
        block_->End(staysOpen ? BlockEvent::EndOfItem : BlockEvent::EndOfItemAndBlock);
        block_ = staysOpen ? block_ : nullptr;
    }

    /// Once all items are added.
    Bytes DataOf(size_t index) const
    {
        const size_t begin = index == 0 ? 0 : out_.itemEnds[index - 1];
        return Slice(out_.bytes, begin, out_.itemEnds[index] - begin);
    }

private:
    struct Program {
        FilterKind kind;
        uint32_t lastLength;
    };

    void UseBlockFor(RarMethod method, bool beginsItem)
    {
        if (block_ && beginsItem)
            return;
        if (block_)
            block_->End(BlockEvent::EndOfBlock);
        // Mixed items start with a PPMd block; the count goes on across the items of a stream.
        const bool isPpm = method == RarMethod::Ppm || (method == RarMethod::Mixed && ++blockCount_ % 2);
        block_ = isPpm ? static_cast<RarBlockWriter*>(&ppm_) : &lz_;
        block_->Begin();
    }

    void AddBytes(size_t at, size_t end)
    {
        while (at < end) {
            size_t length = AddMatch(at, end, sizeof(uint32_t), lastQuads_);
            if (length == 0)
                length = AddMatch(at, end, kPairLength, lastPairs_);
            if (length == 0)
                block_->AddLiteral(history_[at]);
            at += std::max<size_t>(length, 1);
        }
    }

    /// Tries the last place that began with the same `keySize` bytes. Answers the length, or 0.
    size_t AddMatch(size_t at, size_t end, size_t keySize, std::vector<uint32_t>& lastPlaces)
    {
        constexpr uint64_t kGoldenRatio = 0x9E3779B97F4A7C15;
        if (at + keySize > end)
            return 0;
        uint64_t key = 0;
        std::memcpy(&key, &history_[at], keySize);
        // The mask needs a table size that is a power of two. An empty entry reads as place 0,
        // which does no harm, since the bytes are compared below. Only at place 0 itself would the
        // distance be 0.
        const size_t from =
            std::exchange(lastPlaces[(key * kGoldenRatio >> 32) & (lastPlaces.size() - 1)], at);
        if (from == at || at - from > kDictionarySize)
            return 0;
        size_t length = 0;
        // The source may run into the bytes being matched: a repeated byte gives distance 1 and a
        // long length.
        while (length < std::min(end - at, kLongestMatch) && history_[from + length] == history_[at + length])
            ++length;
        return length >= keySize && block_->AddMatch(at - from, length) ? length : 0;
    }

    /// Leaves out what the record may: the number and the length when they are the last ones.
    Bytes FilterRecord(const RarFilter& filter, uint32_t ahead)
    {
        BitWriter body;
        uint8_t flags = 0;
        const size_t number =
            std::ranges::find(programs_, filter.filter.kind, &Program::kind) - programs_.begin();
        const bool isNew = number == programs_.size();
        // A program's number goes out as its index plus one, or as 0 for the first of the stream.
        // That first one has index 0, just like the initial lastProgram_, so isNew has to force it
        // out.
        if (std::exchange(lastProgram_, number) != number || isNew) {
            flags |= kRecordHasNumber;
            PutNumber(body, programs_.empty() ? 0 : number + 1);
        }
        if (isNew)
            programs_.push_back({filter.filter.kind, 0});

        flags |= ahead >= kRecordLaterStart ? kRecordStartsLater : 0;
        PutNumber(body, ahead - (ahead >= kRecordLaterStart ? kRecordLaterStart : 0));
        // Lengths are remembered for each program, and a new one starts at 0.
        if (std::exchange(programs_[number].lastLength, filter.length) != filter.length) {
            flags |= kRecordHasLength;
            PutNumber(body, filter.length);
        }
        if (const auto& arguments = filter.filter.arguments; arguments.front() != 0) {
            flags |= kRecordHasRegisters;
            body.Put((1 << arguments.size()) - 1, kRegisterCount);
            for (const uint32_t argument : arguments)
                PutNumber(body, argument);
        }
        if (isNew) {
            const Bytes program = StandInProgram(filter);
            PutNumber(body, program.size());
            body.PutBytes(program);
        }

        // The body is never empty, as the start is always in it, so its size goes out less one. A
        // body of kRecordSizeInByte + 4 bytes puts the limit in the flags and 3 in the extra byte.
        const size_t inFlags = std::min<size_t>(body.bytes.size() - 1, kRecordSizeInByte);
        Bytes record{static_cast<uint8_t>(flags | inFlags)};
        if (inFlags == kRecordSizeInByte)
            record.push_back(body.bytes.size() - 1 - inFlags);
        Append(record, body.bytes);
        return record;
    }

    BitWriter out_;
    LzBlockWriter lz_{out_};
    PpmBlockWriter ppm_;
    RarBlockWriter* block_ = nullptr;
    size_t blockCount_ = 0;
    size_t itemCount_ = 0;

    Bytes history_;
    std::vector<uint32_t> lastQuads_ = std::vector<uint32_t>(1 << 20);
    std::vector<uint32_t> lastPairs_ = std::vector<uint32_t>(1 << 12);
    std::vector<Program> programs_;
    size_t lastProgram_ = 0;
};

} // namespace

Bytes ContentsOf(const RarItem& item)
{
    Bytes contents = item.data;
    // Filters run in list order on the result of those before, so two on the same range build on
    // each other. A block that UndoFilter turns down stays as it was.
    for (const RarFilter& filter : item.filters) {
        if (Bytes block = Slice(contents, filter.start, filter.length);
            UndoFilter(filter.filter, filter.start, block))
            std::ranges::copy(block, contents.begin() + filter.start);
    }
    return contents;
}

std::vector<Bytes> PackRarItems(std::span<const RarItem> items, bool solid, PpmSettings ppm)
{
    std::vector<Bytes> packed(items.size());
    std::vector<std::vector<size_t>> streams;
    for (size_t index = 0; index < items.size(); ++index) {
        // A stored item stays out of the stream, and the solid items around it go on as if it were
        // not there.
        if (items[index].method == RarMethod::Stored)
            packed[index] = items[index].data;
        else if (solid && !streams.empty())
            streams.back().push_back(index);
        else
            streams.push_back({index});
    }
    for (const std::vector<size_t>& members : streams) {
        StreamPacker packer(ppm);
        for (size_t at = 0; at < members.size(); ++at)
            packer.Add(items[members[at]], at + 1 < members.size() ? &items[members[at + 1]] : nullptr);
        for (size_t at = 0; at < members.size(); ++at)
            packed[members[at]] = packer.DataOf(at);
    }
    return packed;
}

} // namespace NTest
