// The items of an archive or folder, with their paths joined by `/` as the user writes them.
#pragma once

#include "context.h"

namespace NHost {

struct Item {
    uint32_t index;
    String path;
    bool isFolder;
    uint64_t size;
};

std::vector<Item> ItemsOf(Context& context, NDVModule::IDVArchiveBase& archive);

/// Empty when the item lacks the property.
PropVariant PropertyOf(NDVModule::IDVArchiveBase& archive, uint32_t index, PROPID id);

/// Joined by `/`, with neither empty nor "." components.
String TidyPath(StringView path);

/// The items that have one of the paths or lie below it, in their order. A path that matches none is a
/// failure.
std::vector<Item> SelectItems(const std::vector<Item>& items, const std::vector<String>& paths);

Failure NoSuchItem(StringView path);

/// What a hard link or a copy names; nothing for other items.
struct NamedItem {
    String target;
    bool isCopy = false;
};

NamedItem NamedItemOf(NDVModule::IDVArchiveBase& archive, uint32_t index);

/// A hard link or a copy whose item the archive does not hold before it: the engine's status, and the item
/// it names.
Failure LinkWithoutTarget(StringView path, HRESULT status, const NamedItem& named);

} // namespace NHost
