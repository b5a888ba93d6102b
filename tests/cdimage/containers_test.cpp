#include "support/discs.h"
#include "support/engine.h"

using namespace NDVModule;

namespace NTest {
namespace {

TEST(DiscContainers, IsoAndNrgReadBack)
{
    const TempFolder folder;
    const Bytes& iso = SomeIso();
    for (const Bytes& image : {iso, StoredSectors(iso, 2352, 16), NrgImage(iso, {.pregapSectors = 150})}) {
        const Drive drive = Mount<IDVModuleCDImage>(WriteFile(folder / "disc", image));
        EXPECT_EQ(DiscSize(drive), iso.size());
        EXPECT_TRUE(SameBytes(ReadCooked(drive, 0, iso.size() / kCookedSectorSize), iso));
    }
}

} // namespace
} // namespace NTest
