/*
 * Follows one fiber through two switches and checks by a log of numbers that control passes back
 * and forth in exact order.
 */
#include "archive/seekzip/fibers.h"

#include <gmock/gmock.h>

using namespace NSeekZip;

namespace NTest {
namespace {

TEST(Fibers, RunOnlyWhenSwitchedToAndAreDeletedWhenTheyEnd)
{
    std::vector<int> steps;
    const auto entry = [](void* argument) noexcept -> Fiber* {
        auto& log = *static_cast<std::vector<int>*>(argument);
        log.push_back(2);
        FiberSwitch(nullptr);
        log.push_back(4);
        return nullptr;
    };
    // The leak checker would notice if it were not deleted.
    Fiber* fiber = FiberCreate(entry, &steps).release();

    FiberThreadRecord outer, inner;
    Fiber* main = FiberEnter(outer);
    // Entering again on the same thread gives the same main fiber, and each enter has its own
    // leave.
    EXPECT_EQ(FiberEnter(inner), main);
    FiberLeave();
    steps.push_back(1);
    // Runs entry up to its switch to nullptr, which leads back here.
    FiberSwitch(fiber);
    steps.push_back(3);
    FiberSwitch(fiber);
    EXPECT_EQ(FiberCurrent(), main);
    FiberLeave();

    EXPECT_THAT(steps, testing::ElementsAre(1, 2, 3, 4));
}

} // namespace
} // namespace NTest
