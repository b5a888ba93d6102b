// Extracting and testing through the archive library. What is left of a damaged archive is handed out, and
// its damage is then the result.
#pragma once

#include "archive/framework/archive_link.h"
#include "archive/item_selection.h"

namespace NDV7Z {

/// The target of a symbolic link for which the library has no data, in UTF-8. Such a link comes out as a file
/// that holds its target, as those of the formats that store it as their data do.
std::optional<std::string> BareLinkTarget(const NFramework::CArc& arc, uint32_t index);

/// What a host is told of one item: the ERR_ITEM_* status of a result that has one, else the result itself.
HRESULT HostResultOf(int32_t itemResult);

/// S_OK for a good item, else the nearest status: an ERR_ITEM_* one, or that of a missing file for data that
/// is not there.
HRESULT StatusOfItem(int32_t itemResult);

/// Into the host's streams. The failure of an item reaches the host through its callback only.
HRESULT ExtractThroughLibrary(const NFramework::CArc& arc, ItemSelection items,
                              NDVModule::ExtractMode testMode, NDVModule::IDVExtractCallback& callback);

/// Into files under `folder`, and never outside it. It goes on after an item that fails, and then answers the
/// first such failure.
HRESULT ExtractIntoFolder(const NFramework::CArc& arc, ItemSelection items, StringView folder);

} // namespace NDV7Z
