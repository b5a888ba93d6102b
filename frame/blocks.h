// Arithmetic of fixed-size blocks: sectors, grains, chunks.
#pragma once

#include "tarvolo/status.h"

#include <algorithm>
#include <span>

constexpr uint64_t DivideRoundingUp(uint64_t value, uint64_t unit)
{
    return value / unit + (value % unit != 0);
}

constexpr uint64_t RoundUp(uint64_t value, uint64_t unit)
{
    return DivideRoundingUp(value, unit) * unit;
}

constexpr uint64_t RoundDown(uint64_t value, uint64_t unit)
{
    return value - value % unit;
}

/// Cuts the request for `buffer` at byte `offset` at the boundaries of blocks, and calls
/// `serve(block number, offset in the block, part of the buffer)` for each piece until one fails.
template <class Byte, class Serve>
HRESULT ForEachBlock(uint64_t offset, std::span<Byte> buffer, uint64_t blockSize, Serve&& serve)
{
    while (!buffer.empty()) {
        const uint64_t within = offset % blockSize;
        const size_t size = std::min<uint64_t>(buffer.size(), blockSize - within);
        RETURN_IF_FAILED(serve(offset / blockSize, within, buffer.first(size)));
        offset += size;
        buffer = buffer.subspan(size);
    }
    return S_OK;
}
