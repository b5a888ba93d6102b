#include "archivelib/rar/filters.h"

#include "archivelib/rar/rar_format.h"

#include <cstdlib>

namespace NRar {
namespace {

void Store(MutableByteView bytes, size_t at, const auto& field)
{
    std::ranges::copy(BytesOf(field), bytes.subspan(at, sizeof field).begin());
}

/// The targets of calls and jumps were made absolute, as if the program had 16 MiB.
void UndoX86(MutableByteView block, uint64_t offset, bool withJumps, bool wraps)
{
    constexpr uint8_t kCall = 0xE8;
    constexpr uint8_t kJump = 0xE9;
    constexpr int32_t kProgramSize = 16 * MiB;
    for (size_t at = 0; at + sizeof(Le32) < block.size();) {
        const uint8_t opcode = block[at++];
        if (opcode != kCall && !(withJumps && opcode == kJump))
            continue;
        const auto place = static_cast<uint32_t>(wraps ? (offset + at) % kProgramSize : offset + at);
        const uint32_t target = *RecordAt<Le32>(block, at);
        if (static_cast<int32_t>(target) < 0) {
            if (static_cast<int32_t>(target + place) >= 0)
                Store(block, at, Le32(target + kProgramSize));
        } else if (target < kProgramSize) {
            Store(block, at, Le32(target - place));
        }
        at += sizeof(Le32);
    }
}

/// Likewise for the branches in bundles of three instructions, counted in bundles.
void UndoItanium(MutableByteView block, uint32_t offset)
{
    constexpr size_t kBundleSize = 16;
    constexpr size_t kUntouchedTail = 21;
    constexpr unsigned kTemplateBits = 5;
    constexpr unsigned kSlotCount = 3;
    constexpr unsigned kSlotBits = 41;
    constexpr unsigned kOpcodeShift = 37;
    constexpr uint64_t kOpcodeMask = 0xF;
    constexpr uint64_t kCallOpcode = 5;
    constexpr unsigned kTargetShift = 13;
    constexpr uint64_t kTargetMask = 0xFFFFF;
    /// For each pair of templates, a bit for each slot that holds a branch.
    constexpr std::array<uint8_t, 16> kBranchSlots{0, 0, 0, 0, 0, 0, 0, 0, 4, 6, 0, 7, 4, 0, 4, 0};

    for (size_t at = 0; at + kUntouchedTail < block.size(); at += kBundleSize) {
        const uint8_t branchSlots = kBranchSlots[block[at] % (1 << kTemplateBits) / 2];
        const uint64_t bundle = offset / kBundleSize + at / kBundleSize;
        for (unsigned slot = 0; slot < kSlotCount; ++slot) {
            const unsigned firstBit = kTemplateBits + slot * kSlotBits;
            const size_t firstByte = at + firstBit / 8;
            const uint64_t bits = *RecordAt<Le64>(block, firstByte);
            const uint64_t instruction = bits >> firstBit % 8;
            if (!(branchSlots >> slot & 1) || (instruction >> kOpcodeShift & kOpcodeMask) != kCallOpcode)
                continue;
            const unsigned shift = firstBit % 8 + kTargetShift;
            const uint64_t target = ((bits >> shift) - bundle) & kTargetMask;
            Store(block, firstByte, Le64((bits & ~(kTargetMask << shift)) | target << shift));
        }
    }
}

/// The targets of ARM's BL instructions were made absolute, counted in words.
void UndoArm(MutableByteView block, uint64_t offset)
{
    constexpr uint8_t kBranchAndLink = 0xEB; // with the condition "always"
    constexpr size_t kInstructionSize = 4;
    for (size_t at = 0; at + kInstructionSize <= block.size(); at += kInstructionSize) {
        if (block[at + 3] != kBranchAndLink)
            continue;
        const uint32_t target = block[at] | block[at + 1] << 8 | block[at + 2] << 16;
        const uint32_t relative = target - static_cast<uint32_t>(offset + at) / kInstructionSize;
        block[at] = static_cast<uint8_t>(relative);
        block[at + 1] = static_cast<uint8_t>(relative >> 8);
        block[at + 2] = static_cast<uint8_t>(relative >> 16);
    }
}

/// The other filters store one channel after another, each byte as what its prediction is too high by.
/// `newChannel` makes a function of the bytes so far, a place in them and that error, which gives the byte.
Bytes JoinChannels(ByteView errors, size_t channels, auto newChannel)
{
    Bytes bytes(errors.size());
    auto error = errors.begin();
    for (size_t channel = 0; channel < std::min(channels, bytes.size()); ++channel) {
        auto restore = newChannel();
        for (size_t at = channel; at < bytes.size(); at += channels)
            bytes[at] = restore(ByteView(bytes), at, *error++);
    }
    return bytes;
}

struct DeltaChannel {
    uint8_t previous = 0;

    uint8_t operator()(ByteView, size_t, uint8_t error) { return previous -= error; }
};

constexpr size_t kPixelSize = 3;

/// Paeth's predictor, on the neighbours as RAR takes them: "above" is one pixel further on.
struct ColourChannel {
    size_t rowSize;
    uint8_t left = 0;

    uint8_t operator()(ByteView bytes, size_t at, uint8_t error)
    {
        const uint8_t predicted =
            at < rowSize ? left : Nearest(bytes[at - rowSize + kPixelSize], bytes[at - rowSize]);
        return left = predicted - error;
    }

    uint8_t Nearest(uint8_t above, uint8_t corner) const
    {
        const int guess = left + above - corner;
        const auto isNearer = [&](int one, int other) {
            return std::abs(guess - one) < std::abs(guess - other);
        };
        return std::min({left, above, corner}, isNearer);
    }
};

/// Red and blue were stored as their difference to green.
void AddGreen(MutableByteView bytes, size_t firstRed)
{
    for (size_t at = firstRed; at + kPixelSize <= bytes.size(); at += kPixelSize) {
        bytes[at] += bytes[at + 1];
        bytes[at + 2] += bytes[at + 1];
    }
}

/// A linear predictor over the last changes. Now and then it moves one factor by one, if that would have
/// made the errors smaller.
class AudioChannel {
public:
    uint8_t operator()(ByteView, size_t, uint8_t error)
    {
        int scaled = previous_ << kFractionBits;
        for (size_t term = 0; term < kTerms; ++term)
            scaled += factors_[term] * terms_[term];
        const auto sample = static_cast<uint8_t>((scaled >> kFractionBits) - error);

        const int scaledError = static_cast<int8_t>(error) * (1 << kFractionBits);
        costs_[0] += std::abs(scaledError);
        for (size_t term = 0; term < kTerms; ++term) {
            costs_[1 + 2 * term] += std::abs(scaledError - terms_[term]);
            costs_[2 + 2 * term] += std::abs(scaledError + terms_[term]);
        }
        if (count_++ % kSamplesPerAdaptation == 0)
            Adapt();

        const int change = static_cast<int8_t>(sample - previous_);
        terms_ = {change, change - terms_[0], terms_[1]};
        return previous_ = sample;
    }

private:
    static constexpr size_t kTerms = 3;
    static constexpr int kFractionBits = 3;
    static constexpr unsigned kSamplesPerAdaptation = 32;
    static constexpr int kLowestFactor = -17;
    static constexpr int kHighestFactor = 16;

    void Adapt()
    {
        const auto best = static_cast<size_t>(std::ranges::min_element(costs_) - costs_.begin());
        costs_ = {};
        if (best != 0) {
            int& factor = factors_[(best - 1) / 2];
            factor = std::clamp(best % 2 ? factor - 1 : factor + 1, kLowestFactor, kHighestFactor);
        }
    }

    uint8_t previous_ = 0;
    unsigned count_ = 0;
    std::array<int, kTerms> terms_{};
    std::array<int, kTerms> factors_{};
    /// With the factors as they are, then with each one lower and higher.
    std::array<int, 1 + 2 * kTerms> costs_{};
};

} // namespace

std::optional<FilterKind> RecogniseProgram(ByteView program)
{
    for (const StandardProgram& standard : kStandardPrograms) {
        if (program.size() == standard.size && Checksum(program) == standard.crc)
            return standard.kind;
    }
    return std::nullopt;
}

bool UndoFilter(const Filter& filter, uint64_t offset, Bytes& block)
{
    const uint32_t channels = filter.arguments[0];
    switch (filter.kind) {
    case FilterKind::X86Calls: UndoX86(block, offset, false, filter.placesWrap); return true;
    case FilterKind::X86CallsAndJumps: UndoX86(block, offset, true, filter.placesWrap); return true;
    case FilterKind::Arm: UndoArm(block, offset); return true;
    case FilterKind::Itanium: UndoItanium(block, static_cast<uint32_t>(offset)); return true;
    case FilterKind::Delta:
        block = JoinChannels(block, channels, [] { return DeltaChannel(); });
        return channels != 0;
    case FilterKind::Audio:
        block = JoinChannels(block, channels, [] { return AudioChannel(); });
        return channels != 0;
    case FilterKind::Rgb: {
        const auto [rowSize, firstRed] = filter.arguments;
        if (rowSize < kPixelSize || firstRed >= kPixelSize)
            return false;
        block = JoinChannels(block, kPixelSize, [size = rowSize] { return ColourChannel{size}; });
        AddGreen(block, firstRed);
        return true;
    }
    }
    return false;
}

} // namespace NRar
