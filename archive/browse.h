// What a host learns of an opened archive: the library's answers, brought into one shape for every format.
#pragma once

#include "archive/framework/archive_link.h"

namespace NDV7Z {

/// `link` holds an archive, and `info` is cleared.
HRESULT DescribeArchive(const NFramework::CArchiveLink& link, bool selfExtractor,
                        NDVModule::ArchiveInfo& info);

/// Attributes lose their Unix mode, and an item without a path is named after its archive.
HRESULT GetShownProperty(const NFramework::CArc& arc, uint32_t index, PROPID id, PropVariant& value);

/// Serves `GetComment`. `ownComment` stands in for the formats of which the library gives none.
HRESULT CopyComment(const NFramework::CArc& arc, ByteView ownComment, void* buffer, uint32_t& bytes);

HRESULT SetArchiveProperties(const NFramework::CArc& arc, std::span<const WCHAR* const> names,
                             std::span<const PROPVARIANT> values);

} // namespace NDV7Z
