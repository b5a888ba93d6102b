#pragma once

#include "archivelib/stock_library.h"

namespace NArchiveLib {

inline constexpr std::wstring_view kStockZipFormat = L"zip";

/// The stock ZIP handler, whose items also have `kpidPosition`: the offset of their data in the stream that
/// was opened or, in an archive split into disks, in its disks joined in their order. It is empty for an item
/// whose data is not to be found there, or when a disk was not read.
HRESULT CreateZipHandler(const StockLibrary& stock, ComPtr<IInArchive>& handler);

} // namespace NArchiveLib
