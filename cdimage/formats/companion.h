// The files that belong with an image. Names are matched without case where no exact one exists.
#pragma once

#include "platform/file_system.h"
#include "platform/path.h"

#include <optional>

namespace NISO {

/// Nothing when there is no such file.
inline std::optional<String> FindFile(StringView path)
{
    String found = NPlatform::FindCompanion(path);
    if (!NPlatform::PathExists(found) || NPlatform::IsFolder(found))
        return std::nullopt;
    return found;
}

/// The path at which to open the file of the same name with another extension, be it there or not.
inline String SiblingPath(StringView path, StringView extension)
{
    return NPlatform::FindCompanion(NPlatform::ReplaceExtension(path, extension));
}

inline std::optional<String> FindSibling(StringView path, StringView extension)
{
    return FindFile(NPlatform::ReplaceExtension(path, extension));
}

} // namespace NISO
