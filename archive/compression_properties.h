// Turns the host's choices for a new archive into the library's settings.
#pragma once

#include "archive/sniff.h"
#include "tarvolo/archive_library.h"

namespace NDV7Z {

/// `kind` is ZIP, 7z or QPA. A level without a preset is E_INVALIDARG for ZIP and E_FAIL for the others.
HRESULT SetCompressionProperties(ArchiveKind kind, NSevenZip::ISetProperties& target,
                                 NDVModule::IDVUpdateCallback& host);

} // namespace NDV7Z
