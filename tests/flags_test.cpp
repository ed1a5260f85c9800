// SPDX-License-Identifier: LGPL-2.1-or-later
// The closing line of a drive built around its scan command, and the delay
// and add-time values the host keeps in the library.
#include "ops/flags.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/session.h"
#include "base/text.h"
#include "gonioctl.h"

namespace gonioctl {
namespace {

// Pads s with blanks to len characters; every caller here passes text no longer than len.
std::string padded(const std::string &s, size_t len) {
    return s + std::string(len - s.size(), ' ');
}

// One parametrised case: type goes into the controller's gonio type and lead and trail into the
// session delays before the call, while flags, circle, delta and scan are passed straight to
// build_flag_line.
struct LineCase {
    int32_t type;
    int32_t flags;
    int32_t circle;
    float delta;
    int32_t lead;
    int32_t trail;
    const char *scan;
    const char *line;  // the buffer up to its last non-blank character
};

// Shows a case by its type, flags and expected line in listings and failures.
void PrintTo(const LineCase &c, std::ostream *os) {
    *os << "type " << c.type << " flags " << c.flags << " [" << c.line << "]";
}

class FlagLine : public ::testing::TestWithParam<LineCase> {};

// Each case rewrites the shared g_session fields it depends on, so no case inherits a controller
// type or delays from another case or from an earlier test.
TEST_P(FlagLine, BuildsTheLine) {
    const LineCase &c = GetParam();
    g_session.controller.gonio_type = c.type;
    g_session.flags.lead_delay = c.lead;
    g_session.flags.trail_delay = c.trail;
    // The whole 120-character buffer is compared against the blank-padded expected line, so any
    // stray character after the line's end also fails the check.
    const std::string scan = padded(c.scan, 120);
    char buffer[120];
    // ier starts at -1 so a call that never sets the status cannot pass as success.
    int32_t ier = -1;
    build_flag_line(scan, c.flags, c.circle, c.delta, buffer, ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(std::string(buffer, 120), padded(c.line, 120));
}

// Reading the expected lines: lead 100 fills a five-wide field as 'WA   100', and 100000 does not
// fit, giving '*****'. A rewind with delta 10 on omega drives A2 to -10.500 and then to 0.500, and
// delta -10 flips both signs. Gonio type 2 writes S2 600 where type 3 writes 300, and type 4 uses
// four decimals, so 1.25 becomes -1.7500.
INSTANTIATE_TEST_SUITE_P(
    Flags, FlagLine,
    ::testing::Values(
        LineCase{3, 0, GC_CIRCLE_OMEGA, 0.0f, 0, 0, "D", "D"},
        // The counting command is not this line's.
        LineCase{3, GC_FLAG_COUNT, GC_CIRCLE_OMEGA, 0.0f, 0, 0, "D", "D"},
        LineCase{3, GC_FLAG_DETECTOR_GATE | GC_FLAG_SHUTTER_CLOSE | GC_FLAG_SHUTTER_OPEN,
                 GC_CIRCLE_OMEGA, 0.0f, 100, 50, "D", "W+7 WA   100 W+3,W+1 D W-1 WA    50 W-7"},
        LineCase{3, GC_FLAG_SHUTTER_OPEN | GC_FLAG_ATTENUATED_OPEN, GC_CIRCLE_OMEGA, 0.0f, 0, 0,
                 "D", "W+3,W+4 D"},
        LineCase{3, GC_FLAG_ATTENUATED_OPEN, GC_CIRCLE_OMEGA, 0.0f, 0, 0, "D", "W+3,W+4 D"},
        LineCase{3, GC_FLAG_COUNTER_RESET, GC_CIRCLE_OMEGA, 0.0f, 0, 0, "D", "I -1 D"},
        LineCase{3, GC_FLAG_DETECTOR_GATE, GC_CIRCLE_OMEGA, 0.0f, -20, 0, "D",
                 "W+7 WA   -20 D WA     0 W-7"},
        LineCase{3, GC_FLAG_DETECTOR_GATE, GC_CIRCLE_OMEGA, 0.0f, 100000, -10000, "D",
                 "W+7 WA ***** D WA ***** W-7"},
        LineCase{3, GC_FLAG_REWIND, GC_CIRCLE_OMEGA, 10.0f, 0, 0, "D",
                 "D S2  300 A2  -10.500 D A2    0.500 D"},
        LineCase{3, GC_FLAG_REWIND, GC_CIRCLE_OMEGA, -10.0f, 0, 0, "D",
                 "D S2  300 A2   10.500 D A2   -0.500 D"},
        LineCase{3, GC_FLAG_REWIND, GC_CIRCLE_2THETA, 10.0f, 0, 0, "D",
                 "D S1  150 A1  -10.500 D A1    0.500 D"},
        LineCase{2, GC_FLAG_REWIND, GC_CIRCLE_OMEGA, 10.0f, 0, 0, "D",
                 "D S2  600 A2  -10.500 D A2    0.500 D"},
        LineCase{4, GC_FLAG_REWIND, GC_CIRCLE_OMEGA, 1.25f, 0, 0, "D",
                 "D S2  600 A2   -1.7500 D A2    0.5000 D"},
        // An oscillation command keeps its own leading blank after the separator.
        LineCase{2, GC_FLAG_SHUTTER_OPEN, GC_CIRCLE_OMEGA, -20.0f, 0, 0,
                 " O2 -20.000  10.000   250", "W+3,W+1  O2 -20.000  10.000   250"},
        LineCase{2, 0, GC_CIRCLE_OMEGA, -20.0f, 0, 0, " O2 -20.000  10.000   250",
                 " O2 -20.000  10.000   250"},
        LineCase{4,
                 GC_FLAG_DETECTOR_GATE | GC_FLAG_SHUTTER_CLOSE | GC_FLAG_REWIND |
                     GC_FLAG_SHUTTER_OPEN | GC_FLAG_COUNTER_RESET | GC_FLAG_ATTENUATED_OPEN,
                 GC_CIRCLE_PHI, -360.0f, -9999, -9999, " O3-360.000  10.000999999",
                 "I -1 W+7 WA -9999 W+3,W+4  O3-360.000  10.000999999 W-1 WA -9999 W-7 S3  600 "
                 "A3  360.5000 D A3   -0.5000 D"}));

// A 12-byte buffer holds only the first 12 characters of the gated line; the status reports the
// line as too long and the buffer keeps what fitted.
TEST(FlagLine, LineFillingTheBufferIsTooLong) {
    g_session.controller.gonio_type = 3;
    const std::string scan = padded("D", 120);
    char buffer[12];
    int32_t ier = 0;
    build_flag_line(scan, GC_FLAG_DETECTOR_GATE, GC_CIRCLE_OMEGA, 0.0f, buffer, ier);
    EXPECT_EQ(ier, GC_ERR_LINE_TOO_LONG);
    EXPECT_EQ(std::string(buffer, 12), "W+7 WA     0");

    // ier still holds the error from the first call, so this checks that a successful build resets
    // it to 0.
    char roomy[40];
    build_flag_line(scan, GC_FLAG_DETECTOR_GATE, GC_CIRCLE_OMEGA, 0.0f, roomy, ier);
    EXPECT_EQ(ier, 0);
}

// The delays read back as 0 before this test sets them, and the getter itself returns 0.
TEST(FlagEntryPoints, DelaysAndAddTimeRoundTrip) {
    int32_t lead = -1, trail = -1;
    EXPECT_EQ(::gcaddflags_get_delay(&lead, &trail), 0);
    EXPECT_EQ(lead, 0);
    EXPECT_EQ(trail, 0);

    const int32_t set_lead = 250, set_trail = 40;
    ::gcaddflags_set_delay(&set_lead, &set_trail);
    ::gcaddflags_get_delay(&lead, &trail);
    EXPECT_EQ(lead, 250);
    EXPECT_EQ(trail, 40);

    // Missing pointers: an output is dropped, an input leaves its value alone.
    ::gcaddflags_get_delay(nullptr, &trail);
    ::gcaddflags_set_delay(nullptr, &set_lead);
    ::gcaddflags_get_delay(&lead, &trail);
    // The set call got nullptr for the lead and set_lead's address for the trail, so the lead
    // keeps 250 and the trail takes 250 as well.
    EXPECT_EQ(lead, 250);
    EXPECT_EQ(trail, 250);

    const int32_t seven = 7;
    int32_t value = 0;
    ::gcaddflags_set_addtime(&seven);
    ::gcaddflags_get_addtime(&value);
    EXPECT_EQ(value, 7);
    ::gcaddflags_set_addtime(nullptr);
    ::gcaddflags_get_addtime(nullptr);
    ::gcaddflags_get_addtime(&value);
    // Add time follows the same pointer rule: a null input or output changes nothing, so the 7
    // survives.
    EXPECT_EQ(value, 7);
}

}  // namespace
}  // namespace gonioctl
