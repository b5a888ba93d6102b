// The format "Qpa" at the archive library's interfaces.
#pragma once

#include "archivelib/additions.h"

namespace NArchiveLib::NQpa {

OwnFormat Format();

} // namespace NArchiveLib::NQpa
