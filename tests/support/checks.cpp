#include "support/checks.h"

void PrintTo(HRESULT status, std::ostream* out)
{
    *out << "0x" << std::hex << std::uppercase << static_cast<uint32_t>(status) << std::dec;
}

namespace NTest {

void Must(HRESULT status)
{
    if (status != S_OK)
        throw std::runtime_error("a step failed with " + testing::PrintToString(status));
}

testing::AssertionResult SameBytes(ByteView actual, ByteView expected)
{
    if (TextOf(actual) == TextOf(expected))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected; they differ from offset "
                                       << std::ranges::mismatch(actual, expected).in1 - actual.begin();
}

testing::AssertionResult SameTree(const Tree& actual, const Tree& expected)
{
    for (const auto& [name, data] : expected) {
        if (!actual.contains(name))
            return testing::AssertionFailure() << name << " is missing";
        if (testing::AssertionResult same = SameBytes(actual.at(name), data); !same)
            return same << " in " << name;
    }
    for (const auto& [name, data] : actual) {
        if (!expected.contains(name))
            return testing::AssertionFailure() << name << " was not expected";
    }
    return testing::AssertionSuccess();
}

} // namespace NTest
