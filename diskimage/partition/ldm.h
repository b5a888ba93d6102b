// Dynamic disks. Sector 6 (PRIVHEAD) points to an area of 1 MiB whose table of contents (TOCBLOCK) points to
// a database (VMDB) of 128-byte blocks (VBLK). Its records form a tree: a volume has components, a component
// has partitions, and each partition lies on a disk. Every disk of a group holds the whole group's database.
#pragma once

#include "diskimage/disk_image_base.h"

#include <vector>

namespace NPART {

/// Appends the volumes that consist of one partition on this disk. Throws when memory runs out.
HRESULT ParseLdm(NDVModule::IDVModulePartParserCallback& reader, std::vector<PartEntry>& out);

} // namespace NPART
