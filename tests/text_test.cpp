// SPDX-License-Identifier: LGPL-2.1-or-later
// Text helpers: trimmed length, set scans, case handling, justification,
// command appends and the reading of one number from a reply field.
#include "base/text.h"

#include "base/numbers.h"

#include <gtest/gtest.h>

#include <string>

using namespace gonioctl;

TEST(TextTest, TrimmedLengthCountsUpToLastNonBlankOrFirstNul) {
    struct Case {
        std::string text;
        std::size_t expected;
    } cases[] = {
        {"ABC     ", 3},
        {std::string("\0ABC", 4), 0},
        {"        ", 0},
        {std::string("AB \0", 4), 3},  // blanks before the NUL count
        {std::string("A\0B ", 4), 1},
        {"  X", 3},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(trimmed_length(c.text), c.expected) << '[' << c.text << ']';
    }
    EXPECT_EQ(trimmed_length(""), 0u);
}

TEST(TextTest, SetSearchesLookOnlyAtTheSignificantPart) {
    EXPECT_EQ(find_in_set("    ", " "), 0u);      // all blank: first position still examined
    EXPECT_EQ(find_in_set("AB    ", " "), npos);  // trailing blanks are outside
    EXPECT_EQ(find_in_set("A B", " "), 1u);
    EXPECT_EQ(find_in_set(std::string_view("AB\0C", 4), "C"), npos);  // nothing after a NUL
    EXPECT_EQ(find_in_set("", "A"), npos);
    EXPECT_EQ(skip_set("  ,W", " ,\t"), 3u);
    EXPECT_EQ(skip_set("     ", " "), npos);
    EXPECT_EQ(skip_set(" ,  ", " ,"), npos);
}

TEST(TextTest, ToUpperChangesOnlyLowerCaseLetters) {
    EXPECT_EQ(to_upper('a'), 'A');
    EXPECT_EQ(to_upper('z'), 'Z');
    for (int code : {65, 123, 126, 96, 0, 128, 200, 255}) EXPECT_EQ(to_upper(code), code);
}

TEST(TextTest, CompareNocaseComparesTheCommonStartOnly) {
    EXPECT_EQ(compare_nocase("gc1", "GC", 2), 0);
    EXPECT_EQ(compare_nocase("GA", "GC", 2), -1);
    EXPECT_EQ(compare_nocase("gd", "GC", 2), 1);
    EXPECT_EQ(compare_nocase("abc", "ABD", 2), 0);  // n limits the comparison
    EXPECT_EQ(compare_nocase("x", "y", 0), 0);
    // Codes above 127 compare as unsigned codes.
    EXPECT_EQ(compare_nocase("\xE9", "z", 1), 1);
}

TEST(TextTest, LeftJustifyMovesTextAndBlanksTheRest) {
    char t[10] = {' ', ' ', '\t', '1', '2', '.', '5', ' ', ' ', ' '};
    left_justify(t);
    EXPECT_EQ(std::string(t, 10), "12.5      ");

    char nul[8] = {' ', 'A', 'B', '\0', 'X', 'Y', 'Z', 'Q'};
    left_justify(nul);
    EXPECT_EQ(std::string(nul, 8), "AB      ");  // characters after the NUL blanked

    char same[4] = {'A', ' ', 'B', ' '};
    left_justify(same);
    EXPECT_EQ(std::string(same, 4), "A B ");
    char blanks[3] = {' ', '\t', ' '};
    left_justify(blanks);
    EXPECT_EQ(std::string(blanks, 3), " \t ");
}

TEST(TextTest, AppendCommandAddsAfterTheDestinationsSignificantPart) {
    char d[32];
    set_text(d, "W+3");
    append_command(" W-1", d);
    EXPECT_EQ(std::string(d, 32), "W+3 W-1" + std::string(25, ' '));

    char z[8] = {};
    append_command("AB", z);
    EXPECT_EQ(std::string(z, 8), "AB      ");

    char full[4] = {'A', 'B', 'C', 'D'};
    append_command("X", full);
    EXPECT_EQ(std::string(full, 4), "ABCD");

    char small[6];
    set_text(small, "AB");
    append_command("123456", small);  // cut at the destination's end
    EXPECT_EQ(std::string(small, 6), "AB1234");
}

TEST(TextTest, ReadRealCases) {
    struct Case {
        std::string text;
        int32_t status;
        float value;  // expected when status is 0
    } cases[] = {
        {"  12", 0, 12.0f},
        {"1E2", 0, 100.0f},
        {"-0.25", 0, -0.25f},
        {"12 5", 0, 12.0f},     // only the first token: no point anywhere
        {"12 3.4", 0, 123.4f},  // a point in the rest: the rest is read, blanks ignored
        {"3.5D1", 0, 35.0f},
        {"  7  ", 0, 7.0f},
        {"1.5e-2", 0, 0.015f},
        {std::string("42\0  9", 6), 0, 42.0f},
        {std::string("42\0 .5", 6), 0, 42.0f},  // a point after the NUL is outside the text
        {"      ", -1, 0},
        {".", -1, 0},
        {"E", -1, 0},
    };
    for (const auto &c : cases) {
        float v = -99.0f;
        EXPECT_EQ(read_real(c.text, v), c.status) << '[' << c.text << ']';
        EXPECT_FLOAT_EQ(v, c.status == 0 ? c.value : -99.0f) << '[' << c.text << ']';
    }
}

TEST(TextTest, ReadRealRefusesLettersAndKeepsTheValue) {
    float v = 3.0f;
    const int32_t st = read_real("AB", v);
    EXPECT_EQ(st, 2064);
    EXPECT_EQ(v, 3.0f);
    EXPECT_NE(read_real("12X", v), 0);
    EXPECT_EQ(v, 3.0f);
}

TEST(TextTest, ReadStatusMapsReadStatuses) {
    EXPECT_EQ(read_status(-1), 599);
    EXPECT_EQ(read_status(-7), 599);
    EXPECT_EQ(read_status(0), 0);
    EXPECT_EQ(read_status(64), 2064);
    EXPECT_EQ(read_status(999), 2999);
    EXPECT_EQ(read_status(1234), 1234);
}
