#pragma once

#include "items.h"

namespace NHost {

/// Decodes the items, which are in their order, and reports each that fails. Damage to the archive as a
/// whole is a failure, with no items too.
void TestItems(Context& context, const ComPtr<NDVModule::IDVArchiveBase>& archive,
               const std::vector<Item>& items);

} // namespace NHost
