// The formats through which the engine mounts archives. See index_handler.h.
#pragma once

#include "archivelib/catalogue.h"

namespace NArchiveLib {

HRESULT CreateIndexRar(const Catalogue& catalogue, ComPtr<IInArchive>& handler);
HRESULT CreateIndexWim(const Catalogue& catalogue, ComPtr<IInArchive>& handler);
HRESULT CreateIndexZip(const Catalogue& catalogue, ComPtr<IInArchive>& handler);

} // namespace NArchiveLib
