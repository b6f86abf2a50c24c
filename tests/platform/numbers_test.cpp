/*
 * Checks rt::parseInteger against a table of texts and values: leading blanks, one sign, a $ or %
 * prefix for base 16 or 2, then digits up to the first character the base lacks.
 */
#include "platform/numbers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ParseInteger, ReadsDecimalHexAndBinaryPrefixes) {
    // "%102" stops at the 2, leaving binary 10, which is 2.
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"", 0},
        {"0", 0},
        {"42", 42},
        {"  42", 42},
        {"+42", 42},
        {"-42", -42},
        {"  -7x", -7},
        {"12abc", 12},
        {"abc", 0},
        {"beta", 0},
        {"$ff", 255},
        {"$FF", 255},
        {"-$10", -16},
        {"$fg", 15},
        {"$", 0},
        {"%101", 5},
        {"%102", 2},
        {"-%11", -3},
        {"\t5", 0},  // only blanks are skipped
        {"--5", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"18446744073709551617", 1},  // wraps modulo 2^64
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(rt::parseInteger(text), value) << text;
}

}  // namespace
