// Comparisons whose failures stay readable, however large the data.
#pragma once

#include "support/files.h"
#include "tarvolo/status.h"

#include <gmock/gmock.h>

/// Statuses are shown in hexadecimal.
void PrintTo(HRESULT status, std::ostream* out);

namespace NTest {

/// Throws unless the status is S_OK: for the steps that only prepare what a test is about.
void Must(HRESULT status);

/// `EXPECT_TRUE(SameBytes(actual, expected))` names the first difference.
testing::AssertionResult SameBytes(ByteView actual, ByteView expected);
testing::AssertionResult SameTree(const Tree& actual, const Tree& expected);

/// Names the cases of a parameterised test by their member `name`.
struct ByName {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const
    {
        return std::string(info.param.name);
    }
};

} // namespace NTest
