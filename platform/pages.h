// Memory straight from the system. Unlike the heap's, it costs no byte more than was asked for.
#pragma once

#include "tarvolo/types.h"

#include <memory>

namespace NPlatform {

struct ReleasePages {
    size_t size;
    void operator()(uint8_t* pages) const;
};

using Pages = std::unique_ptr<uint8_t, ReleasePages>;

/// Zeros, which take up memory only once they are written to; null when there is no room.
Pages AllocatePages(size_t size);

} // namespace NPlatform
