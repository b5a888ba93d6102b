// Opens a VMDK and its parents, by following their descriptors.
#pragma once

#include "diskimage/vmdk/vmdk_layer.h"

#include <deque>

namespace NVMDK {

/// The top layer comes first.
using VmdkChain = std::deque<VmdkLayer>;

/// A file that a descriptor names, and why it ended the open.
struct VmdkFileAtFault {
    String path;
    HRESULT status = S_OK;
};

/// Replaces the chain with that of a full path. If `readOnly` is set, no file is opened for writing;
/// otherwise it is set when the disk cannot be written. When a parent or an extent that a descriptor names is
/// not there, or an extent leads out of the descriptor's folder, `culprit` receives its path and the status.
HRESULT VmdkOpenChain(CDiskImageIOBase& io, const String& path, bool& readOnly, VmdkChain& chain,
                      VmdkFileAtFault* culprit = nullptr);

} // namespace NVMDK
