#pragma once

#include "platform/file.h"

namespace NFuzz {

/// Makes the checksums in the headers of a file fit their contents again, if it is of a format that has any.
void Reseal(const NPlatform::File& file);

/// Likewise for all the checksums, locks and tags of a QPA archive. Without a password, the locks stay wrong.
void ResealQpa(const NPlatform::File& file, StringView password);

} // namespace NFuzz
