#pragma once

#include "archivelib/binary_interface.h"
#include "archivelib/index/decoded_items.h"
#include "tarvolo/callbacks.h"

namespace NArchiveLib {

struct DecodeJob {
    uint32_t index;
    uint64_t size;
    /// Nothing for an item that is only passed on the way.
    std::optional<DecodedItems::Place> place;
    /// Filled in by the pass.
    int32_t result = NDVModule::kItemFailed;
};

/// Whether the caller's callback sees the pass as a test of the items, or only answers for passwords.
enum class Reporting { Silent, AsTest };

/// Has a stock handler decode the items, which are in ascending order, in one extraction. Those that have
/// their size and checksum are added to `decoded`; a failed item is told by its `result` alone.
HRESULT RunDecodePass(IInArchive& stock, std::span<DecodeJob> jobs, DecodedItems& decoded,
                      IArchiveExtractCallback& caller, Reporting reporting);

} // namespace NArchiveLib
