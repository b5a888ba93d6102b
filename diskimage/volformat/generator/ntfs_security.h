// Who may do what on a new NTFS volume. $Secure keeps the descriptors of the system files in its stream $SDS,
// and finds them by identifier and by hash; the root directory has a descriptor of its own.
#pragma once

#include "diskimage/volformat/generator/ntfs_file.h"

namespace NVOL {

/// What the system and the administrators may do with a system file. No one else may open it.
enum SecurityId : uint32_t { kOwnDescriptor = 0, kSecurityRead = 0x100, kSecurityReadWrite = 0x101 };

/// The contents of $SDS.
Bytes SecurityStream();
/// The attributes of $Secure, whose $SDS lies in that stream.
std::vector<Attribute> SecureAttributes(const Stream& securityStream);

/// Lets every user who has logged on make and change files.
Bytes RootSecurityDescriptor();

/// The attributes of $Quota: no limits, and the administrators as the only owner so far.
std::vector<Attribute> QuotaAttributes(uint32_t clusterSize);

} // namespace NVOL
