#include "comparison.h"
#include "crypto/engines/engine.h"

using namespace NCrypto;

namespace NBench {
namespace {

/// In bytes a second. Its last line ends in that figure, after a colon.
double OpenSslSpeed()
{
    const std::string report =
        MustRun({"openssl", "speed", "-mr", "-seconds", "1", "-evp", "aes-256-xts", "-bytes", "512"});
    return std::stod(report.substr(report.rfind(':') + 1));
}

COMPARISON(Xts)
{
    XtsKeyBytes keyBytes = RecordAt<XtsKeyBytes>(RandomBytes(sizeof keyBytes)).value();
    XtsKey key;
    SetupXtsKey(key, keyBytes);
    const double peer = GiB / OpenSslSpeed();

    // Like the peer: one unit to a call, over and over in the same buffer.
    Bytes unit(kXtsUnitSize);
    const double ours = BestSeconds([&] {
        for (uint64_t number = 0; number < GiB / kXtsUnitSize; ++number)
            XtsEncrypt(key, unit, number);
    });
    ReportSpeed("XTS (" + std::string(FastestAesEngine().name) + "): 1 GiB in 512-byte units", ours,
                "`openssl speed`", peer, 1.0);
}

} // namespace
} // namespace NBench
