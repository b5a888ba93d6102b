// The machine's memory.
#pragma once

#include "tarvolo/types.h"

#include <memory>
#include <optional>

namespace NPlatform {

/// The bytes that a program could take without making the system swap; 0 if it does not tell.
uint64_t AvailableMemory();
/// The seam at which tests pretend to have another amount. No other thread may be asking meanwhile.
void SetAvailableMemory(std::optional<uint64_t> bytes);

inline constexpr size_t kLargePageSize = 2 * MiB;

/// `kLargePageSize` bytes, or null. Where the system has such pages, filling them costs one fault, not 512.
std::shared_ptr<uint8_t[]> AllocateLargePage();

} // namespace NPlatform
