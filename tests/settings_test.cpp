// SPDX-License-Identifier: LGPL-2.1-or-later
// Settings lookup in the environment, the radix reader, and the trace level
// taken from it.
#include "base/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/session.h"
#include "base/text.h"
#include "base/trace.h"

using namespace gonioctl;

namespace {

// Holds what translate_setting returned and the caller's field as it stood afterwards.
struct Result {
    int32_t status;
    std::string value;
};

// Gives translate_setting a field of valuelen characters inside a buffer four '#' bytes longer. If
// those four bytes are still intact afterwards, the call wrote nothing past the field. The guard
// is then cut off so that only the field is compared.
Result translate(const std::string &name, int32_t valuelen = 80) {
    std::string value(static_cast<std::size_t>(valuelen) + 4, '#');
    const int32_t status =
        translate_setting(name, {value.data(), static_cast<std::size_t>(valuelen)});
    EXPECT_EQ(value.substr(static_cast<std::size_t>(valuelen)), "####") << "ran past the field";
    value.resize(static_cast<std::size_t>(valuelen));
    return {status, value};
}

// Pads s with blanks to n characters, the form in which translate_setting leaves a short value. n
// must be at least s.size().
std::string padded(const std::string &s, std::size_t n) {
    return s + std::string(n - s.size(), ' ');
}

// Every test starts with none of the looked-up variables set.
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char *v :
             {"VESK$STAGE", "VESK_STAGE", "GCT_A", "GCT_B", "KORU$DBGLEVEL", "KORU_DBGLEVEL"}) {
            unsetenv(v);
        }
        // trace_level reads the environment once and keeps the result, so the flag is reset to
        // make each test read it again.
        g_session.trace.level_read = false;
    }
};

}  // namespace

TEST_F(SettingsTest, DollarNameFallsBackToUnderscore) {
    setenv("VESK_STAGE", "motor", 1);
    const Result r = translate("VESK$STAGE", 80);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.value, padded("motor", 80));  // case unchanged

    setenv("VESK$STAGE", "first", 1);  // the name as written wins
    EXPECT_EQ(translate("VESK$STAGE").value, padded("first", 80));
}

TEST_F(SettingsTest, NothingFoundGivesTheNameAndMinusOne) {
    Result r = translate("VESK$STAGE");
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.value, padded("VESK$STAGE", 80));

    setenv("VESK$STAGE", "   ", 1);  // blanks count as not set
    r = translate("VESK$STAGE");
    EXPECT_EQ(r.status, -1);

    r = translate("    ");
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.value, std::string(80, ' '));
}

TEST_F(SettingsTest, ValuesNamingVariablesAreFollowedAtMost16Times) {
    setenv("VESK$STAGE", "GCT_A", 1);
    setenv("GCT_A", "GCT_B", 1);
    Result r = translate("VESK$STAGE");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.value, padded("GCT_B", 80));  // GCT_B itself is not set

    // Each lookup yields GCT_A again, so the chain never ends on its own. The result is still
    // GCT_A, after the 16 lookups.
    setenv("GCT_A", "GCT_A", 1);  // names itself: the loop stops after 16 lookups
    r = translate("VESK$STAGE");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.value, padded("GCT_A", 80));
}

TEST_F(SettingsTest, LongValuesAreCutToTheCallersField) {
    const std::string longv(300, 'x');
    setenv("GCT_A", longv.c_str(), 1);
    Result r = translate("GCT_A", 32);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.value, std::string(32, 'x'));
    r = translate("GCT_A", 80);
    EXPECT_EQ(r.value, std::string(80, 'x'));

    // A name longer than the lookup's 80 characters is cut, never overrun.
    const std::string longname(200, 'N');
    // Only the first 80 characters of the name are looked up and echoed back. The remaining 20
    // characters of the 100-character field are blanks.
    r = translate(longname, 100);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.value, padded(std::string(80, 'N'), 100));

    char small[4] = {'#', '#', '#', '#'};
    // With room for three characters, two 'x' and a NUL are written and the fourth byte is left
    // alone. A field of size zero reports -1.
    EXPECT_EQ(read_environment("GCT_A", {small, 3}), 0);
    EXPECT_EQ(std::string(small, 4), std::string("xx\0#", 4));
    EXPECT_EQ(read_environment("GCT_A", {small, 0}), -1);
}

TEST_F(SettingsTest, ReadRadixCases) {
    // pos: the rightmost character that is not a digit, in the text as
    // left-justified.
    struct Case {
        std::string text;
        int32_t radix, value;
        std::size_t pos;
    } cases[] = {
        {"12", 10, 12, npos},  {"  7", 10, 7, npos},   {"007", 10, 7, npos}, {"-1", 10, 1, 0},
        {"1 2", 10, 2, 1},     {"7a", 10, 0, 1},       {"", 10, 0, npos},    {"    ", 10, 0, npos},
        {"ff", 16, 255, npos}, {"\t42", 10, 42, npos}, {"z", 36, 35, npos},
    };
    for (const auto &c : cases) {
        int32_t v = -5;
        EXPECT_EQ(read_radix(c.text, c.radix, v), c.pos) << '[' << c.text << ']';
        EXPECT_EQ(v, c.value) << '[' << c.text << ']';
    }
}

TEST_F(SettingsTest, UpperCaseChangesOnlyTheSignificantPart) {
    char t[6] = {'a', 'b', '\0', 'c', 'd', 'e'};
    // Upper-casing stops at the NUL, so "cde" after it stays lower case.
    upper_case(t);
    EXPECT_EQ(std::string(t, 6), std::string("AB\0cde", 6));
}

TEST_F(SettingsTest, TraceLevelFromUnderscoreVariable) {
    setenv("KORU_DBGLEVEL", "8", 1);
    EXPECT_EQ(trace_level(), 8);
    setenv("KORU_DBGLEVEL", "2", 1);
    EXPECT_EQ(trace_level(), 8);  // read once and kept
}

TEST_F(SettingsTest, TraceLevelIsZeroForAnythingButDigits) {
    // Each of these values has a sign or a non-digit next to its digits, so each reads as level 0.
    for (const char *v : {"-1", "+3", "4x", "abc"}) {
        g_session.trace.level_read = false;
        setenv("KORU$DBGLEVEL", v, 1);
        EXPECT_EQ(trace_level(), 0) << v;
    }
    g_session.trace.level_read = false;
    // Surrounding blanks are allowed, so " 5 " reads as 5.
    setenv("KORU$DBGLEVEL", " 5 ", 1);
    EXPECT_EQ(trace_level(), 5);
    g_session.trace.level_read = false;
    unsetenv("KORU$DBGLEVEL");
    EXPECT_EQ(trace_level(), 0);
}
