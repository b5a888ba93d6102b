#pragma once

#include "archive/framework/codecs.h"

namespace NDV7Z {

/// Reads the comment of an archive through the library that has the format `rar`, as UTF-16 text with its
/// terminator. Encrypted headers make it ask `callback`, which may be null, for the password anew. False,
/// with `comment` as it was, when there is no comment or anything fails.
bool ReadRarComment(const NFramework::ArchiveFormat& rar, StringView archivePath,
                    NDVModule::IDVArchiveOpenCallback* callback, Bytes& comment) noexcept;

} // namespace NDV7Z
