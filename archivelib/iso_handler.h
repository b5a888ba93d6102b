#pragma once

#include "archivelib/stock_library.h"

namespace NArchiveLib {

inline constexpr std::wstring_view kStockIsoFormat = L"Iso";
inline constexpr std::wstring_view kStockUdfFormat = L"Udf";

/// The stock ISO 9660 handler, whose symbolic links have `kpidSymLink`, the target that their Rock Ridge
/// records hold, whole, also where it goes on in a continuation area, and also where the image has a Joliet
/// tree, which the stock handler lists and which keeps no links. A link that the Joliet tree leaves out is
/// listed after the stock handler's items. A date whose offset from Greenwich is none that a date may have is
/// taken as at Greenwich.
HRESULT CreateIsoHandler(const StockLibrary& stock, ComPtr<IInArchive>& handler);

/// The stock UDF handler, whose items of an image that also has a primary tree with Rock Ridge records, as
/// genisoimage writes one, have the targets of those records where its own tree holds an empty file.
HRESULT CreateUdfHandler(const StockLibrary& stock, ComPtr<IInArchive>& handler);

} // namespace NArchiveLib
