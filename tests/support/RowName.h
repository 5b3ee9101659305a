#pragma once

// Names the rows of a parameterised suite by their `name` field, so that ctest lists each
// row by a name a person can read and that stays the same from build to build:
//   INSTANTIATE_TEST_SUITE_P(Rows, Suite, testing::Values(Row{"empty", ...}, ...), test::RowName());

#include <gtest/gtest.h>

#include <string>

namespace atualizar::test {

struct RowName {
    template <class Row> std::string operator()(const testing::TestParamInfo<Row>& info) const {
        return std::string(info.param.name);
    }
};

} // namespace atualizar::test
