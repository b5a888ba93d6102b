#pragma once

#include "platform/file.h"

namespace NFuzz {

/// Makes the checksums in the headers of a file fit their contents again, if it is of a format that has any.
void Reseal(const NPlatform::File& file);

} // namespace NFuzz
