#pragma once

#include "diskimage/volformat/ntfs_layout.h"
#include "frame/endian.h"

namespace NVOL {

/// Fills `kUpcaseEntries` entries and gives their length in bytes. A null table leaves all untouched.
void BuildNtfsUpcaseTable(Le16* table, uint32_t& length);

} // namespace NVOL
