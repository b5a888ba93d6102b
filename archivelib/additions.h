// What our library adds to the distribution's. A new format or decoder gets a line in additions.cpp.
#pragma once

#include "archivelib/stock_library.h"

#include <vector>

namespace NArchiveLib {

class Catalogue;

struct OwnFormat {
    std::wstring_view name;
    GUID classId;
    /// Makes a handler, which may answer further interfaces. It may throw when memory runs out.
    HRESULT (*create)(const Catalogue& catalogue, ComPtr<IInArchive>& handler);
    /// Without dots, separated by spaces. A format with no extension and no signature is opened by name only.
    std::wstring_view extensions = {};
    std::string_view signature = {};
    bool canUpdate = false;
    uint32_t flags = 0; ///< Of `FormatFlag`.
};

struct OwnDecoder {
    std::wstring_view name;
    uint64_t methodId;
    /// Throws when memory runs out.
    ComPtr<ICompressCoder> (*create)();
};

std::vector<OwnFormat> OwnFormats();
/// The stock handlers use them for the methods that they do not know themselves.
std::vector<OwnDecoder> OwnDecoders();

} // namespace NArchiveLib
