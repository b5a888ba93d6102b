#pragma once

#include "archivelib/stock_library.h"

namespace NArchiveLib {

inline constexpr std::wstring_view kStockCpioFormat = L"Cpio";
inline constexpr std::wstring_view kStockXarFormat = L"Xar";

/// The stock cpio handler, which also passes a symbolic link of the "crc" kind whose checksum is 0: GNU cpio
/// stores no checksum for a link, and its own program, like bsdtar, extracts it.
HRESULT CreateCpioHandler(const StockLibrary& stock, ComPtr<IInArchive>& handler);

/// The stock xar handler, whose hard links, which have no data of their own, have the size and the bytes of
/// the file with the same inode that has them, and `kpidHardLink`, its path.
HRESULT CreateXarHandler(const StockLibrary& stock, ComPtr<IInArchive>& handler);

} // namespace NArchiveLib
