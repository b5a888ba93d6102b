// The memory of a PPMd model. The model starts afresh when this runs out, and the encoder's did so at the
// same byte: which request fails is part of the format, and so is every choice made here.
//
//     | text -> ...  | units for states -> ...    ... <- units for contexts |
#pragma once

#include "frame/bytes.h"

#include <memory>
#include <stdexcept>

namespace NRar {

/// An offset in the heap; 0 is none.
using PpmRef = uint32_t;

class PpmHeap {
public:
    static constexpr uint32_t kUnitSize = 12;
    /// The largest allocation.
    static constexpr uint32_t kMostUnits = 128;

    /// Memory is touched only as it is used. `Clear` must follow.
    void Resize(uint32_t size);
    void Clear();

    /// The model's own rules keep its references good, whatever it decodes; they are checked all the same.
    template <class T>
    std::span<T> ArrayAt(PpmRef ref, size_t count)
    {
        if (uint64_t{ref} + count * sizeof(T) > end_)
            throw std::out_of_range("outside the PPMd heap");
        return {reinterpret_cast<T*>(bytes_.get() + ref), count};
    }

    template <class T>
    T& At(PpmRef ref)
    {
        return ArrayAt<T>(ref, 1).front();
    }

    /// Where the next byte of text goes. Any reference above it leads to a unit.
    PpmRef TextEnd() const { return textEnd_; }
    /// False when that filled the room for text.
    [[nodiscard]] bool AddText(uint8_t byte)
    {
        At<uint8_t>(textEnd_++) = byte;
        return textEnd_ < unitsBegin_;
    }
    void DropLastText() { --textEnd_; }

    // These three answer 0 when there is no room.
    PpmRef AllocateContext();
    PpmRef Allocate(uint32_t units);
    PpmRef GrowByOne(PpmRef block, uint32_t units);

    PpmRef Shrink(PpmRef block, uint32_t units, uint32_t newUnits);
    void Free(PpmRef block, uint32_t units);

private:
    static constexpr size_t kSizeClassCount = 38;

    PpmRef TakeFree(size_t sizeClass);
    PpmRef AllocateWhenTight(size_t sizeClass);
    void FreeRun(PpmRef begin, uint32_t units);
    void FreeTail(PpmRef block, size_t sizeClass, size_t keptClass);
    void JoinFreeBlocks();
    void MoveBlock(PpmRef from, PpmRef to, uint32_t units);

    std::unique_ptr<uint8_t[]> bytes_;
    PpmRef capacity_ = 0;
    PpmRef end_ = 0;

    PpmRef textEnd_ = 0;
    PpmRef unitsBegin_ = 0;
    PpmRef gapBegin_ = 0;
    PpmRef gapEnd_ = 0;
    std::array<PpmRef, kSizeClassCount> freeLists_{};
    unsigned missesUntilJoin_ = 0;
};

} // namespace NRar
