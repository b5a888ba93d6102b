/*
 * Hands out blocks of 12-byte units from one buffer, by offset. Clear lays out text at the bottom
 * and units above it; contexts are then taken from the top of the gap and state blocks from its
 * bottom. Freed blocks go to a list for their size class, which Allocate tries before the gap.
 * Once the gap is too small, AllocateWhenTight joins free neighbours, splits larger blocks and
 * finally takes room from the text.
 */
#include "archivelib/rar/ppm_heap.h"

#include <utility>

namespace NRar {
namespace {

/// Leaves offset 0 unused.
constexpr PpmRef kTextBegin = 4;
constexpr unsigned kMissesBetweenJoins = 255;
constexpr uint32_t kMostJoinedUnits = 0xFFFF;

/// The units in a block of each size class: four steps of one, of two and of three, then steps of four.
constexpr auto kClassUnits = [] {
    std::array<uint32_t, 38> units{};
    for (uint32_t index = 0, size = 0; index < units.size(); ++index)
        units[index] = size += std::min(index / 4 + 1, 4u);
    return units;
}();
static_assert(kClassUnits.back() == PpmHeap::kMostUnits);

/// The smallest class that holds so many units.
constexpr auto kClassOf = [] {
    std::array<uint8_t, PpmHeap::kMostUnits + 1> classes{};
    // Five units have no class of their own and go to class 4, which holds six.
    for (uint32_t units = 1; units < classes.size(); ++units)
        classes[units] =
            static_cast<uint8_t>(std::ranges::lower_bound(kClassUnits, units) - kClassUnits.begin());
    return classes;
}();

// The link lies in the free block's own first bytes, so freeing overwrites what was there.
struct [[gnu::packed, gnu::may_alias]] FreeBlock
{
    PpmRef next;
};

} // namespace

void PpmHeap::Resize(uint32_t size)
{
    const PpmRef end = kTextBegin + size;
    if (end > capacity_) {
        bytes_ = std::make_unique_for_overwrite<uint8_t[]>(end);
        capacity_ = end;
    }
    end_ = end;
}

void PpmHeap::Clear()
{
    // An eighth is for text.
    const uint32_t units = (end_ - kTextBegin) / 8 / kUnitSize * 7;
    textEnd_ = kTextBegin;
    // 1 MiB gives 76454 units, or 917448 bytes, and leaves 131128 for text.
    unitsBegin_ = gapBegin_ = end_ - units * kUnitSize;
    gapEnd_ = end_;
    freeLists_ = {};
    missesUntilJoin_ = 0;
}

PpmRef PpmHeap::AllocateContext()
{
    if (gapEnd_ != gapBegin_)
        return gapEnd_ -= kUnitSize;
    return Allocate(1);
}

PpmRef PpmHeap::Allocate(uint32_t units)
{
    const size_t sizeClass = kClassOf[units];
    if (const PpmRef block = TakeFree(sizeClass))
        return block;
    const uint32_t size = kClassUnits[sizeClass] * kUnitSize;
    if (size <= gapEnd_ - gapBegin_)
        return std::exchange(gapBegin_, gapBegin_ + size);
    return AllocateWhenTight(sizeClass);
}

PpmRef PpmHeap::AllocateWhenTight(size_t sizeClass)
{
    // Joins on the first tight request after Clear, then again once 255 requests have found no
    // free block.
    if (missesUntilJoin_ == 0) {
        missesUntilJoin_ = kMissesBetweenJoins;
        JoinFreeBlocks();
    }
    // Begins with the wanted class itself, since the join may have filled it.
    for (size_t larger = sizeClass; larger < kSizeClassCount; ++larger) {
        if (const PpmRef block = TakeFree(larger)) {
            FreeTail(block, larger, sizeClass);
            return block;
        }
    }
    --missesUntilJoin_;
    const uint32_t size = kClassUnits[sizeClass] * kUnitSize;
    // The strict test leaves at least one byte between text and units.
    return size < unitsBegin_ - textEnd_ ? unitsBegin_ -= size : 0;
}

PpmRef PpmHeap::GrowByOne(PpmRef block, uint32_t units)
{
    // Five to six units stay in one class; six to seven move to a block of eight. If that fails,
    // the old block is still whole.
    if (kClassOf[units] == kClassOf[units + 1])
        return block;
    const PpmRef larger = Allocate(units + 1);
    if (larger) {
        MoveBlock(block, larger, units);
        Free(block, units);
    }
    return larger;
}

PpmRef PpmHeap::Shrink(PpmRef block, uint32_t units, uint32_t newUnits)
{
    if (kClassOf[units] == kClassOf[newUnits])
        return block;
    if (const PpmRef smaller = TakeFree(kClassOf[newUnits])) {
        MoveBlock(block, smaller, newUnits);
        Free(block, units);
        return smaller;
    }
    // With no smaller block free, the block is cut where it lies, so shrinking needs no new room.
    FreeTail(block, kClassOf[units], kClassOf[newUnits]);
    return block;
}

void PpmHeap::Free(PpmRef block, uint32_t units)
{
    At<FreeBlock>(block).next = std::exchange(freeLists_[kClassOf[units]], block);
}

PpmRef PpmHeap::TakeFree(size_t sizeClass)
{
    const PpmRef block = freeLists_[sizeClass];
    if (block)
        freeLists_[sizeClass] = At<FreeBlock>(block).next;
    return block;
}

void PpmHeap::FreeTail(PpmRef block, size_t sizeClass, size_t keptClass)
{
    const uint32_t kept = kClassUnits[keptClass];
    FreeRun(block + kept * kUnitSize, kClassUnits[sizeClass] - kept);
}

/// Frees any count of units, as the largest blocks that fit.
void PpmHeap::FreeRun(PpmRef begin, uint32_t units)
{
    while (units != 0) {
        // 135 units become blocks of 128, 6 and 1.
        const uint32_t piece = *std::prev(std::ranges::upper_bound(kClassUnits, units));
        Free(begin, piece);
        begin += piece * kUnitSize;
        units -= piece;
    }
}

void PpmHeap::JoinFreeBlocks()
{
    // A run that another has swallowed has no units.
    struct Run {
        PpmRef begin;
        uint32_t units;
    };
    std::vector<Run> runs;
    for (size_t sizeClass = 0; sizeClass < kSizeClassCount; ++sizeClass) {
        while (const PpmRef block = TakeFree(sizeClass))
            runs.push_back({block, kClassUnits[sizeClass]});
    }
    // Largest blocks come first, and they swallow their neighbours first.
    std::ranges::reverse(runs);

    std::vector<Run*> byPlace;
    for (Run& run : runs)
        byPlace.push_back(&run);
    // Only units change later, so this order by begin holds for the searches below.
    std::ranges::sort(byPlace, {}, &Run::begin);

    for (Run& run : runs) {
        while (run.units != 0) {
            const PpmRef end = run.begin + run.units * kUnitSize;
            const auto next = std::ranges::lower_bound(byPlace, end, {}, &Run::begin);
            if (next == byPlace.end() || (*next)->begin != end ||
                run.units + (*next)->units > kMostJoinedUnits)
                break;
            run.units += std::exchange((*next)->units, 0);
        }
    }
    // Swallowed runs have no units and free nothing; the last block freed to a list is the first
    // taken.
    for (const Run& run : runs)
        FreeRun(run.begin, run.units);
}

void PpmHeap::MoveBlock(PpmRef from, PpmRef to, uint32_t units)
{
    const size_t size = units * kUnitSize;
    std::ranges::copy(ArrayAt<uint8_t>(from, size), ArrayAt<uint8_t>(to, size).begin());
}

} // namespace NRar
