#include "support/machine_code.h"

#include "frame/endian.h"

#include <random>

namespace NTest {

Bytes MachineCode(size_t size)
{
    constexpr int32_t kTargets[] = {0, 5000, -1, -20'000, -1'000'000, 0xFFFFFF, 0x1000000, INT32_MIN};
    std::mt19937 random(1);
    Bytes code;
    while (code.size() < size) {
        code.push_back(0xE7 + random() % 4);
        Append(code, Le32(kTargets[random() % std::size(kTargets)]));
    }
    code.resize(size);
    return code;
}

} // namespace NTest
