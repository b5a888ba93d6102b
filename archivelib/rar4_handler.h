#pragma once

#include "archivelib/stock_library.h"

namespace NArchiveLib {

inline constexpr std::wstring_view kStockRarFormat = L"Rar";

/// The stock handler of RAR 1.5 to 4, which passes over blocks of kinds that it does not know, in every
/// volume.
HRESULT CreateRar4Handler(const StockLibrary& stock, ComPtr<IInArchive>& handler);

} // namespace NArchiveLib
