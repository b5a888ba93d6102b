// A VDI file and its parents. A differencing image names its parent by UUID; the parent is looked for as
// "{UUID}.vdi" beside the top image, and else asked of the host.
#pragma once

#include "diskimage/vdi/vdi_header.h"
#include "tarvolo/callbacks.h"

#include <deque>

namespace NVDI {

struct VdiChainEntry {
    VdiChainEntry(ImageFile opened, const VdiHeader& read)
        : file(std::move(opened)), header(read), map(file, header.layout)
    {
    }
    VdiChainEntry(const VdiChainEntry&) = delete;
    VdiChainEntry& operator=(const VdiChainEntry&) = delete;

    ImageFile file;
    VdiHeader header;
    BlockTable map;
};

/// The top image comes first.
using VdiChain = std::deque<VdiChainEntry>;

/// Opens every file for reading only. Where a parent's file fails, `parentAtFault` names it.
HRESULT VdiOpenChain(CDiskImageIOBase& io, const String& path, NDVModule::IDVImageOpenCallback& callback,
                     VdiChain& chain, String& parentAtFault);

} // namespace NVDI
