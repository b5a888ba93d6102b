// Opening the command's subject through the factory.
#pragma once

#include "context.h"

namespace NHost {

enum class Purpose {
    Describe, ///< An archive is not mounted, which would build its index.
    Read,
    Write,
};

/// At most one of the three kinds is set.
struct Mounted {
    ComPtr<NDVModule::IDVModuleDiskImage> disk;
    std::vector<NDVModule::PartitionChoice> partitions;

    ComPtr<NDVModule::IDVModuleCDImage> disc;

    ComPtr<NDVModule::IDVArchiveBase> items;
};

/// People count partitions from 1, and the engine's index from 0.
constexpr uint32_t PartitionNumber(uint32_t index)
{
    return index + 1;
}

/// Mounts nothing when the subject is no image or folder, and is not to be read.
Mounted Mount(Context& context, Purpose purpose);

ComPtr<NDVModule::IDVArchiveBase> Browse(Context& context);

ComPtr<NDVModule::IDVArchiveCompressFile> CreatorOf(Context& context, const String& typeName);

/// Another interface of an object that is known to have it.
template <class Face, class Object>
ComPtr<Face> As(Context& context, const ComPtr<Object>& object)
{
    ComPtr<Face> face;
    context.Check(Query(object.Get(), face));
    return face;
}

} // namespace NHost
