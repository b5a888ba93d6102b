// The files and folders that go into a new archive or image.
#pragma once

#include "platform/file_system.h"
#include "tarvolo/callbacks.h"

namespace NHost {

/// One item of the result: a file or folder on disk, or an item that the old archive already holds.
struct NewItem {
    String path; ///< Joined by `/`.
    String pathOnDisk;
    NPlatform::FileInfo info;
    uint32_t indexInArchive = NDVModule::kNotInArchive;
};

/// Each input under its own name, a folder with all below it, in the order of the paths. The file `target`,
/// which is about to be replaced, is left out.
std::vector<NewItem> GatherInputs(const std::vector<String>& inputs, StringView target);

} // namespace NHost
