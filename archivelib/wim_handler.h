#pragma once

#include "archivelib/stock_library.h"

namespace NArchiveLib {

inline constexpr std::wstring_view kStockWimFormat = L"wim";

/// The stock WIM handler, whose symbolic links and junctions have `kpidSymLink`, the target that their
/// reparse record shows, and no data, as such links have in other formats. The empty unnamed stream that
/// stands beside such a record is no item of its own.
HRESULT CreateWimHandler(const StockLibrary& stock, ComPtr<IInArchive>& handler);

} // namespace NArchiveLib
