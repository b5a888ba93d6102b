#pragma once

#include "tarvolo/archive.h"

#include <algorithm>

namespace NDV7Z {

/// The items that a host names for an extraction or a test, as it names them.
struct ItemSelection {
    const uint32_t* indices;
    uint32_t count;

    bool IsAll() const { return count == NDVModule::kAllItems; }

    bool FitsArchiveOf(size_t itemCount) const
    {
        if (IsAll() || count == 0)
            return true;
        return indices && std::ranges::max(std::span(indices, count)) < itemCount;
    }
};

} // namespace NDV7Z
