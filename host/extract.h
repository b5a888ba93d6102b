#pragma once

#include "items.h"

namespace NHost {

/// Decodes the items, which are in their order, and reports each that fails.
void TestItems(Context& context, const ComPtr<NDVModule::IDVArchiveBase>& archive,
               const std::vector<Item>& items);

} // namespace NHost
