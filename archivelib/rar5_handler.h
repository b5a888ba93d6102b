#pragma once

#include "archivelib/stock_library.h"

namespace NArchiveLib {

inline constexpr std::wstring_view kStockRar5Format = L"Rar5";

/// The stock RAR 5 handler, which passes over headers of kinds that it does not know, and takes a header
/// whose size counts more than its fields. A symbolic link gives its target as its data, and a hard link the
/// data of the item that it names.
HRESULT CreateRar5Handler(const StockLibrary& stock, ComPtr<IInArchive>& handler);

} // namespace NArchiveLib
