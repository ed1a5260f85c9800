// SPDX-License-Identifier: LGPL-2.1-or-later
// Drive requests against the simulated controller: the exact lines on the
// wire for plain moves, oscillations, phi rotations and counting, the
// refusals that send nothing, and the queued line sent by gcqflush1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "base/session.h"
#include "gonioctl.h"
#include "ops/angles.h"
#include "support/sim_fixture.h"

namespace {

std::vector<int32_t> g_masks;
void record_motion(const int32_t *mask) {
    g_masks.push_back(*mask);
}

class DriveTest : public SimTest {
  protected:
    // Opens the link on a goniometer of the given type standing at the given
    // angles, with the need-update flag cleared and motion_cb recorded.
    void ready(int32_t type, std::vector<double> at) {
        set_model([&](goniosim::Model &m) { m.gonio_type = type; });
        set_angles(at[0], at[1], at[2], at[3]);
        open_link();
        ::gcset_goniometer(&type);
        gonioctl::set_need_update(0);
        g_masks.clear();
        ::gc_callbacks(nullptr, record_motion, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr);
    }

    int32_t drive(const std::vector<float> &to, const std::vector<float> &speeds, int32_t mode,
                  int32_t flags = 0, int32_t nreadings = 0, float cvalue = 0.0f,
                  bool queued = false) {
        int32_t ier = -1;
        if (queued)
            ::gcqdrsc(to.data(), nreadings, cvalue, speeds.data(), mode, flags, &ier);
        else
            ::gcdrsc(to.data(), nreadings, cvalue, speeds.data(), mode, flags, &ier);
        return ier;
    }
};

const std::string kAsk = "U0,0.0\r";  // the angle read that precedes every drive
const std::string kEnd = "U0,0.\r";   // the angle request that closes every drive line

struct WireCase {
    const char *name;
    int32_t type;
    std::vector<double> at;
    std::vector<float> to;
    std::vector<float> speeds;
    int32_t mode;
    int32_t flags;
    int32_t nreadings;
    float cvalue;
    Lines lines;  // after the angle read
    int32_t mask;
};

// Shows a case by its name in test listings and failure messages.
void PrintTo(const WireCase &c, std::ostream *os) {
    *os << c.name;
}

class DriveWire : public DriveTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(DriveWire, SendsExactLines) {
    const WireCase &c = GetParam();
    ready(c.type, c.at);
    EXPECT_EQ(drive(c.to, c.speeds, c.mode, c.flags, c.nreadings, c.cvalue), 0);
    Lines expected{kAsk};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    const Lines got = sent_lines();
    EXPECT_EQ(got, expected) << show(got);
    EXPECT_EQ(g_masks, std::vector<int32_t>{c.mask});
}

const std::vector<float> kTwo{2, 2, 2, 2};

INSTANTIATE_TEST_SUITE_P(
    Drive, DriveWire,
    ::testing::Values(
        WireCase{"TwoThetaWithPhiSpeed",
                 3,
                 {10, 5, 0, 0},
                 {20, 5, 0, 0},
                 kTwo,
                 GC_DRIVE_MOVE,
                 0,
                 0,
                 0,
                 {"S1 2.00000\r", "A1 10.000\r", "S3    2.00000\r", "D\r", kEnd},
                 1},
        // 2-theta goes round through 0, never through 180.
        WireCase{"NeverThrough180",
                 3,
                 {100, 50, 0, 0},
                 {-100, -50, 0, 0},
                 kTwo,
                 GC_DRIVE_MOVE,
                 0,
                 0,
                 0,
                 {"S1 2.00000\r", "A1 -200.000\r", "S2 2.00000\r", "A2 -100.000\r",
                  "S3    2.00000\r", "D\r", kEnd},
                 3},
        WireCase{"PhiShortWayUp",
                 3,
                 {0, 0, 350, 0},
                 {0, 0, 10, 0},
                 {0, 0, 2, 0},
                 GC_DRIVE_MOVE,
                 0,
                 0,
                 0,
                 {"S3 2.00000\r", "A3 20.000\r", "D\r", kEnd},
                 4},
        WireCase{"PhiShortWayDown",
                 3,
                 {0, 0, 10, 0},
                 {0, 0, 350, 0},
                 {0, 0, 2, 0},
                 GC_DRIVE_MOVE,
                 0,
                 0,
                 0,
                 {"S3 2.00000\r", "A3 -20.000\r", "D\r", kEnd},
                 4},
        // Omega moving with 2-theta goes at the slower 2-theta speed.
        WireCase{"OmegaAtTwoThetaSpeed",
                 3,
                 {0, 0, 0, 0},
                 {10, 5, 0, 0},
                 {3, 5, 0, 0},
                 GC_DRIVE_MOVE,
                 0,
                 0,
                 0,
                 {"S1 3.00000\r", "A1 10.000\r", "S2 3.00000\r", "A2 5.000\r", "D\r", kEnd},
                 3},
        WireCase{"NoSpeedNoMove",
                 3,
                 {0, 0, 0, 0},
                 {50, 5, 0, 0},
                 {0, 2, 0, 0},
                 GC_DRIVE_MOVE,
                 0,
                 0,
                 0,
                 {"S2 2.00000\r", "A2 5.000\r", "D\r", kEnd},
                 2},
        WireCase{"ChiNeverMovesOnType2",
                 2,
                 {0, 0, 0, 0},
                 {0, 0, 0, 20},
                 kTwo,
                 GC_DRIVE_MOVE,
                 0,
                 0,
                 0,
                 {"D\r", kEnd},
                 0},
        WireCase{"BelowThresholdType2",
                 2,
                 {0, 0, 0, 0},
                 {0.005f, 0, 0, 0},
                 kTwo,
                 GC_DRIVE_MOVE,
                 0,
                 0,
                 0,
                 {"D\r", kEnd},
                 0},
        WireCase{"AboveThresholdType2",
                 2,
                 {0, 0, 0, 0},
                 {0.02f, 0, 0, 0},
                 kTwo,
                 GC_DRIVE_MOVE,
                 0,
                 0,
                 0,
                 {"S1 2.00000\r", "A1 0.020\r", "D\r", kEnd},
                 1},
        WireCase{"BelowThresholdType4",
                 4,
                 {0, 0, 0, 0},
                 {0.0005f, 0, 0, 0},
                 kTwo,
                 GC_DRIVE_MOVE,
                 0,
                 0,
                 0,
                 {"D\r", kEnd},
                 0},
        WireCase{"FourDecimalsType4",
                 4,
                 {0, 0, 0, 0},
                 {0.002f, 0, 0, 0},
                 kTwo,
                 GC_DRIVE_MOVE,
                 0,
                 0,
                 0,
                 {"S1 2.00000\r", "A1 0.0020\r", "D\r", kEnd},
                 1},
        WireCase{"OscillationIsPlainOnType3",
                 3,
                 {0, 0, 0, 0},
                 {0, 25, 0, 0},
                 kTwo,
                 GC_DRIVE_OSCILLATE,
                 0,
                 100,
                 0,
                 {"S2 2.00000\r", "A2 25.000\r", "S3    2.00000\r", "D\r", kEnd},
                 2},
        WireCase{"OscillationSubScans",
                 2,
                 {0, 0, 0, 0},
                 {0, 25, 0, 0},
                 kTwo,
                 GC_DRIVE_OSCILLATE,
                 0,
                 100,
                 0,
                 {"O2  25.000   8.333    33\r", kEnd},
                 2},
        // Gate, shutter open and closed around the scan; the oscillation
        // command rides on the line of the command before it.
        WireCase{"OscillationGateAndShutter",
                 2,
                 {0, 0, 0, 0},
                 {0, -20, 0, 0},
                 kTwo,
                 GC_DRIVE_OSCILLATE,
                 GC_FLAG_DETECTOR_GATE | GC_FLAG_SHUTTER_CLOSE | GC_FLAG_SHUTTER_OPEN,
                 500,
                 0,
                 {"W+7\r", "WA     0\r", "W+3,\r", "W+1  O2 -20.000  10.000   250\r", "W-1\r",
                  "WA     0\r", "W-7\r", kEnd},
                 2},
        // After the lead wait the oscillation command would make a line too
        // long to send whole: it goes on a line of its own, readings intact.
        WireCase{"OscillationAfterLeadWait",
                 2,
                 {0, 0, 0, 0},
                 {0, -20, 0, 0},
                 kTwo,
                 GC_DRIVE_OSCILLATE,
                 GC_FLAG_DETECTOR_GATE,
                 500,
                 0,
                 {"W+7\r", "WA     0\r", "O2 -20.000  10.000   250\r", "WA     0\r", "W-7\r", kEnd},
                 2},
        WireCase{"PhiRotation",
                 3,
                 {0, 0, 0, 0},
                 {0, 0, 0, 0},
                 kTwo,
                 GC_DRIVE_ROTATE_PHI,
                 0,
                 0,
                 0,
                 {"S3,   2.00000\r", "W+7\r", "WA     0\r", "W+3\r", "W+1\r", "M+3,1\r", "W-1\r",
                  "WA    10\r", "W-7\r", "WA 10\r", kEnd},
                 4},
        WireCase{"CountingWithoutMotion",
                 3,
                 {0, 0, 0, 0},
                 {0, 0, 0, 0},
                 kTwo,
                 GC_DRIVE_NO_MOTION,
                 GC_FLAG_COUNT,
                 10,
                 2.5f,
                 {"I    10\r", "C 0,     2.500\r", "D\r"},
                 0},
        WireCase{"CountingDuringMove",
                 3,
                 {0, 0, 0, 0},
                 {10, 0, 0, 0},
                 {2, 0, 0, 0},
                 GC_DRIVE_MOVE,
                 GC_FLAG_COUNT,
                 10,
                 2.5f,
                 {"S1 2.00000\r", "A1 10.000\r", "I    10\r", "C 0,     2.500\r", "D\r", kEnd},
                 1},
        // Values that do not go out are not looked at: the speeds of circles
        // left alone (none, negative, not a number, or too wide for a circle
        // that stays), the omega speed when omega goes at the 2-theta speed,
        // the speeds of an oscillation, every speed but phi's in a rotation,
        // and the counting numbers where no counting command is sent.
        WireCase{"SkippedSpeedsAreNotChecked",
                 3,
                 {0, 0, 0, 0},
                 {10, 5, 0, 0},
                 {-1.0e5f, 2, std::numeric_limits<float>::quiet_NaN(), 0},
                 GC_DRIVE_MOVE,
                 0,
                 0,
                 0,
                 {"S2 2.00000\r", "A2 5.000\r", "D\r", kEnd},
                 2},
        WireCase{"WideSpeedOfACircleThatStays",
                 3,
                 {0, 0, 0, 0},
                 {0, 5, 0, 0},
                 {1.0e5f, 2, 2, 2},
                 GC_DRIVE_MOVE,
                 0,
                 0,
                 0,
                 {"S2 2.00000\r", "A2 5.000\r", "S3    2.00000\r", "D\r", kEnd},
                 2},
        WireCase{"WideOmegaSpeedGoesAtTwoThetaSpeed",
                 3,
                 {0, 0, 0, 0},
                 {10, 5, 0, 0},
                 {3, 1.0e5f, 0, 0},
                 GC_DRIVE_MOVE,
                 0,
                 0,
                 0,
                 {"S1 3.00000\r", "A1 10.000\r", "S2 3.00000\r", "A2 5.000\r", "D\r", kEnd},
                 3},
        WireCase{"OscillationSpeedsAreNotChecked",
                 2,
                 {0, 0, 0, 0},
                 {0, 25, 0, 0},
                 {1.0e5f, std::numeric_limits<float>::quiet_NaN(), 1.0e5f, -1.0e5f},
                 GC_DRIVE_OSCILLATE,
                 0,
                 100,
                 0,
                 {"O2  25.000   8.333    33\r", kEnd},
                 2},
        WireCase{"RotationChecksOnlyThePhiSpeed",
                 3,
                 {0, 0, 0, 0},
                 {0, 0, 0, 0},
                 {1.0e5f, std::numeric_limits<float>::quiet_NaN(), 2, -1.0e5f},
                 GC_DRIVE_ROTATE_PHI,
                 0,
                 0,
                 0,
                 {"S3,   2.00000\r", "W+7\r", "WA     0\r", "W+3\r", "W+1\r", "M+3,1\r", "W-1\r",
                  "WA    10\r", "W-7\r", "WA 10\r", kEnd},
                 4},
        WireCase{"NoCountingCommandInARotation",
                 3,
                 {0, 0, 0, 0},
                 {0, 0, 0, 0},
                 kTwo,
                 GC_DRIVE_ROTATE_PHI,
                 GC_FLAG_COUNT,
                 1000000,
                 1.0e7f,
                 {"S3,   2.00000\r", "W+7\r", "WA     0\r", "W+3\r", "W+1\r", "M+3,1\r", "W-1\r",
                  "WA    10\r", "W-7\r", "WA 10\r", kEnd},
                 4},
        // No counting without GC_FLAG_COUNT, or with no readings.
        WireCase{"CountingNeedsFlag",
                 3,
                 {0, 0, 0, 0},
                 {0, 0, 0, 0},
                 kTwo,
                 GC_DRIVE_NO_MOTION,
                 0,
                 10,
                 2.5f,
                 {},
                 0},
        WireCase{"CountingNeedsReadings",
                 3,
                 {0, 0, 0, 0},
                 {0, 0, 0, 0},
                 kTwo,
                 GC_DRIVE_NO_MOTION,
                 GC_FLAG_COUNT,
                 0,
                 2.5f,
                 {},
                 0}),
    [](const ::testing::TestParamInfo<WireCase> &info) { return std::string(info.param.name); });

TEST_F(DriveTest, CountingSetsTheCountingFields) {
    ready(3, {0, 0, 0, 0});
    EXPECT_EQ(drive({0, 0, 0, 0}, kTwo, GC_DRIVE_NO_MOTION, GC_FLAG_COUNT, 10, 2.5f), 0);
    EXPECT_EQ(gonioctl::g_session.controller.readings_outstanding, -10);
    EXPECT_EQ(gonioctl::g_session.controller.reading_number, 1);
    EXPECT_EQ(gonioctl::g_session.controller.readings_received, 0);
}

TEST_F(DriveTest, LeadDelayGoesIntoThePhiRotation) {
    ready(3, {0, 0, 0, 0});
    const int32_t lead = 120, trail = 5;
    ::gcaddflags_set_delay(&lead, &trail);
    EXPECT_EQ(drive({0, 0, 0, 0}, kTwo, GC_DRIVE_ROTATE_PHI, 0), 0);
    const Lines got = sent_lines();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[3], "WA   120\r");
}

TEST_F(DriveTest, ChiKeptFrom180WhenChi180IsForbidden) {
    // Chi limited to -120..120: a chi of 180 fails the limit check, so chi
    // goes from 100 to -100 through 0 instead of the shorter way through 180.
    ready(3, {0, 0, 0, 100});
    float low[5] = {-110, -57.5f, 0, -120, -58}, high[5] = {110, 57.5f, 0, 120, 58};
    ::gcsetlimits(low, high);
    clear_sent();
    EXPECT_EQ(drive({0, 0, 0, -100}, {0, 0, 0, 2}, GC_DRIVE_MOVE), 0);
    EXPECT_EQ(sent_lines(), (Lines{kAsk, "S4 2.00000\r", "A4 -200.000\r", "D\r", kEnd}));

    // With chi unrestricted it takes the shorter way.
    float free_low[5] = {-110, -57.5f, 0, 0, -58}, free_high[5] = {110, 57.5f, 0, 0, 58};
    ::gcsetlimits(free_low, free_high);
    wait_idle();
    set_angles(0, 0, 0, 100);
    clear_sent();
    EXPECT_EQ(drive({0, 0, 0, -100}, {0, 0, 0, 2}, GC_DRIVE_MOVE), 0);
    EXPECT_EQ(sent_lines(), (Lines{kAsk, "S4 2.00000\r", "A4 160.000\r", "D\r", kEnd}));
}

TEST_F(DriveTest, ClosingLineCarriesTheFlagTexts) {
    ready(3, {0, 0, 0, 0});
    const int32_t lead = 100, trail = 50;
    ::gcaddflags_set_delay(&lead, &trail);
    // Gate, shutter close, rewind and shutter open on a phi move: the rewind takes phi back.
    EXPECT_EQ(drive({0, 0, 10, 0}, {0, 0, 2, 0}, GC_DRIVE_MOVE,
                    GC_FLAG_DETECTOR_GATE | GC_FLAG_SHUTTER_CLOSE | GC_FLAG_REWIND |
                        GC_FLAG_SHUTTER_OPEN),
              0);
    EXPECT_EQ(sent_lines(),
              (Lines{kAsk, "S3 2.00000\r", "A3 10.000\r", "W+7\r", "WA   100\r", "W+3,\r", "W+1\r",
                     "D\r", "W-1\r", "WA    50\r", "W-7\r", "S3  300\r", "A3  -10.500\r", "D\r",
                     "A3    0.500\r", "D\r", kEnd}));
}

// Refusals: each leaves the wire with at most the angle read, reports
// motion_cb with 0 and keeps the previous drive line.
struct RefusalCase {
    const char *name;
    std::vector<float> to;
    int32_t mode;
    int32_t ier;  // the value the request is refused with
    float omega_speed = 2.0f;
    int32_t flags = 0;
    int32_t nreadings = 0;
    float cvalue = 0.0f;
    std::vector<float> speeds = {};  // when given, in place of 2 with omega_speed
};

// Shows a case by its name in test listings and failure messages.
void PrintTo(const RefusalCase &c, std::ostream *os) {
    *os << c.name;
}

class DriveRefusal : public DriveTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DriveRefusal, SendsNothingAfterTheAngleRead) {
    const RefusalCase &c = GetParam();
    ready(3, {0, 0, 0, 0});
    // Coupled limits wide enough that 2-theta alone can fail.
    float low[5] = {-110, -57.5f, 0, 0, -150}, high[5] = {110, 57.5f, 0, 0, 150};
    ::gcsetlimits(low, high);
    sent_lines(5);  // the five limit commands are through before the record is cleared
    clear_sent();
    std::vector<float> speeds = kTwo;
    speeds[1] = c.omega_speed;
    if (!c.speeds.empty()) speeds = c.speeds;
    EXPECT_EQ(drive(c.to, speeds, c.mode, c.flags, c.nreadings, c.cvalue), c.ier);
    EXPECT_EQ(sent_lines(), Lines{kAsk});
    EXPECT_EQ(g_masks, std::vector<int32_t>{0});
}

INSTANTIATE_TEST_SUITE_P(
    Drive, DriveRefusal,
    ::testing::Values(
        RefusalCase{
            "TwoThetaBeyondHigh", {120, 0, 0, 0}, GC_DRIVE_MOVE, GC_ERR_2THETA_POSITIVE_LIMIT},
        RefusalCase{
            "TwoThetaBeyondLow", {-120, 0, 0, 0}, GC_DRIVE_MOVE, GC_ERR_2THETA_NEGATIVE_LIMIT},
        RefusalCase{"LimitsAlsoForRotation",
                    {120, 0, 0, 0},
                    GC_DRIVE_ROTATE_PHI,
                    GC_ERR_2THETA_POSITIVE_LIMIT},
        RefusalCase{"OmegaBeyondHigh", {0, 70, 0, 0}, GC_DRIVE_MOVE, GC_ERR_OMEGA_POSITIVE_LIMIT},
        RefusalCase{"Coupled", {-105, 50, 0, 0}, GC_DRIVE_MOVE, GC_ERR_OMEGA_2THETA_LIMIT},
        RefusalCase{"SpeedInfinite",
                    {0, 10, 0, 0},
                    GC_DRIVE_MOVE,
                    GC_OS_INVALID_PARAMETER,
                    std::numeric_limits<float>::infinity()},
        // Too large for the speed field: would go out as asterisks.
        RefusalCase{"SpeedTooLarge", {0, 10, 0, 0}, GC_DRIVE_MOVE, GC_OS_INVALID_PARAMETER, 1.0e5f},
        // A count the counting command cannot carry.
        RefusalCase{"TooManyReadings",
                    {0, 0, 0, 0},
                    GC_DRIVE_NO_MOTION,
                    GC_OS_INVALID_PARAMETER,
                    2.0f,
                    GC_FLAG_COUNT,
                    1000000,
                    2.5f},
        RefusalCase{"CountValueTooLarge",
                    {0, 0, 0, 0},
                    GC_DRIVE_MOVE,
                    GC_OS_INVALID_PARAMETER,
                    2.0f,
                    GC_FLAG_COUNT,
                    10,
                    1.0e7f},
        // Refused before the omega move goes out, not after it.
        RefusalCase{"CountValueTooLargeWithAMove",
                    {0, 10, 0, 0},
                    GC_DRIVE_MOVE,
                    GC_OS_INVALID_PARAMETER,
                    2.0f,
                    GC_FLAG_COUNT,
                    10,
                    1.0e7f},
        // Phi standing on type 3 still gets its speed command: that speed is checked,
        // and the omega move before it does not go out either.
        RefusalCase{"StayingPhiSpeedTooLarge",
                    {0, 10, 0, 0},
                    GC_DRIVE_MOVE,
                    GC_OS_INVALID_PARAMETER,
                    2.0f,
                    0,
                    0,
                    0.0f,
                    {2, 2, 1.0e5f, 2}},
        RefusalCase{"RotationPhiSpeedNotANumber",
                    {0, 0, 0, 0},
                    GC_DRIVE_ROTATE_PHI,
                    GC_OS_INVALID_PARAMETER,
                    2.0f,
                    0,
                    0,
                    0.0f,
                    {2, 2, std::numeric_limits<float>::quiet_NaN(), 2}},
        // The limit check comes before any field check.
        RefusalCase{"LimitBeforeSpeedField",
                    {120, 10, 0, 0},
                    GC_DRIVE_MOVE,
                    GC_ERR_2THETA_POSITIVE_LIMIT,
                    1.0e5f},
        RefusalCase{"LimitBeforeCountingFields",
                    {120, 0, 0, 0},
                    GC_DRIVE_MOVE,
                    GC_ERR_2THETA_POSITIVE_LIMIT,
                    2.0f,
                    GC_FLAG_COUNT,
                    1000000,
                    1.0e7f}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

TEST_F(DriveTest, OscillationReadingsBeyondTheirFieldAreRefused) {
    ready(2, {0, 0, 0, 0});
    // 2e9 readings over three sub-scans: no six-character field holds the
    // readings per sub-scan.
    EXPECT_EQ(drive({0, 25, 0, 0}, kTwo, GC_DRIVE_OSCILLATE, 0, 2000000000),
              GC_OS_INVALID_PARAMETER);
    EXPECT_EQ(sent_lines(), Lines{kAsk});
    EXPECT_EQ(g_masks, std::vector<int32_t>{0});
}

TEST_F(DriveTest, NeedUpdateRefusesBeforeAnyTraffic) {
    ready(3, {0, 0, 0, 0});
    gonioctl::set_need_update(1);
    EXPECT_EQ(drive({10, 0, 0, 0}, kTwo, GC_DRIVE_MOVE), GC_ERR_NEED_UPDATE);
    EXPECT_TRUE(sent_lines().empty());
    EXPECT_EQ(g_masks, std::vector<int32_t>{0});
}

// The circles are not driven from angles that could not be read, and the
// host hears why they could not: a garbled reply, a collision the status
// words report, a device that has gone. Only the status words say collision.
TEST_F(DriveTest, AnAngleReadFailureIsReportedAsItIs) {
    ready(3, {0, 0, 0, 0});
    sim().queue_reply("garbled\r");
    EXPECT_EQ(drive({10, 0, 0, 0}, kTwo, GC_DRIVE_MOVE), GC_ERR_NO_DECIMAL_POINT);
    EXPECT_EQ(sent_lines(), Lines{kAsk});

    set_model([](goniosim::Model &m) { m.status1 = 1; });
    clear_sent();
    EXPECT_EQ(drive({10, 0, 0, 0}, kTwo, GC_DRIVE_MOVE), GC_ERR_COLLISION);
    EXPECT_EQ(sent_lines(), Lines{kAsk});
    EXPECT_EQ(g_masks, (std::vector<int32_t>{0, 0}));

    set_model([](goniosim::Model &m) { m.status1 = 0; });
    sim().hang_up();
    EXPECT_EQ(drive({10, 0, 0, 0}, kTwo, GC_DRIVE_MOVE), GC_OS_GEN_FAILURE);
    EXPECT_EQ(gcx_status_kind(GC_OS_GEN_FAILURE), GCX_KIND_LINK);
}

TEST_F(DriveTest, MissingArgumentsSendNothing) {
    ready(3, {0, 0, 0, 0});
    const float to[4] = {10, 0, 0, 0};
    int32_t ier = 0;
    ::gcdrsc(nullptr, 0, 0.0f, kTwo.data(), GC_DRIVE_MOVE, 0, &ier);
    EXPECT_EQ(ier, GC_OS_INVALID_PARAMETER);
    ::gcqdrsc(to, 0, 0.0f, nullptr, GC_DRIVE_MOVE, 0, &ier);
    EXPECT_EQ(ier, GC_OS_INVALID_PARAMETER);
    ::gcdrsc(to, 0, 0.0f, kTwo.data(), GC_DRIVE_MOVE, 0,
             nullptr);  // no status wanted: still drives
    EXPECT_EQ(sent_lines(),
              (Lines{kAsk, "S1 2.00000\r", "A1 10.000\r", "S3    2.00000\r", "D\r", kEnd}));
}

TEST_F(DriveTest, ClosedLinkSendsNothingAndCallsNothing) {
    g_masks.clear();
    ::gc_callbacks(nullptr, record_motion, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr);
    EXPECT_EQ(drive({10, 0, 0, 0}, kTwo, GC_DRIVE_MOVE), 0);
    int32_t ier = -1;
    ::gcqflush1(&ier);
    EXPECT_EQ(ier, 0);
    EXPECT_TRUE(sent_bytes().empty());
    EXPECT_EQ(g_masks, std::vector<int32_t>{0});  // only the flush reports
}

TEST_F(DriveTest, NoMotionWithEmptyBufferSendsOnlyTheAngleRead) {
    ready(3, {0, 0, 0, 0});
    EXPECT_EQ(drive({0, 0, 0, 0}, kTwo, GC_DRIVE_NO_MOTION), 0);
    EXPECT_EQ(sent_lines(), Lines{kAsk});
}

TEST_F(DriveTest, QueuedMoveKeepsItsClosingLineForTheFlush) {
    ready(3, {0, 0, 0, 0});
    EXPECT_EQ(drive({10, 0, 0, 0}, {2, 0, 0, 0}, GC_DRIVE_MOVE, 0, 0, 0.0f, true), 0);
    EXPECT_EQ(sent_lines(), (Lines{kAsk, "S1 2.00000\r", "A1 10.000\r"}));
    clear_sent();

    // The flush sends the line in one piece, twice if asked twice.
    int32_t ier = -1;
    ::gcqflush1(&ier);
    EXPECT_EQ(ier, 0);
    ::gcqflush1(&ier);
    EXPECT_EQ(sent_bytes(), "D U0,0.\rD U0,0.\r");
    EXPECT_EQ(g_masks, (std::vector<int32_t>{1, 1, 1}));

    // A no-motion request sends the kept line split into commands.
    clear_sent();
    EXPECT_EQ(drive({10, 0, 0, 0}, kTwo, GC_DRIVE_NO_MOTION), 0);
    EXPECT_EQ(sent_lines(), (Lines{kAsk, "D\r", kEnd}));
}

TEST_F(DriveTest, QueuedRotationSendsItsSpeedAtOnce) {
    ready(3, {0, 0, 0, 0});
    EXPECT_EQ(drive({0, 0, 0, 0}, kTwo, GC_DRIVE_ROTATE_PHI, 0, 0, 0.0f, true), 0);
    EXPECT_EQ(sent_lines(), (Lines{kAsk, "S3,   2.00000\r"}));
    EXPECT_EQ(g_masks, std::vector<int32_t>{4});
}

TEST_F(DriveTest, FailedRequestLeavesThePreviousLineForTheFlush) {
    ready(3, {0, 0, 0, 0});
    EXPECT_EQ(drive({10, 0, 0, 0}, {2, 0, 0, 0}, GC_DRIVE_MOVE, 0, 0, 0.0f, true), 0);
    EXPECT_EQ(drive({0, 57.8f, 0, 0}, kTwo, GC_DRIVE_MOVE, GC_FLAG_DETECTOR_GATE, 0, 0.0f, true),
              GC_ERR_OMEGA_POSITIVE_LIMIT);
    gonioctl::set_need_update(1);
    EXPECT_EQ(drive({10, 0, 0, 0}, kTwo, GC_DRIVE_MOVE, GC_FLAG_DETECTOR_GATE, 0, 0.0f, true),
              GC_ERR_NEED_UPDATE);
    clear_sent();
    g_masks.clear();
    int32_t ier = -1;
    ::gcqflush1(&ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(sent_bytes(), "D U0,0.\r");
    EXPECT_EQ(g_masks, std::vector<int32_t>{0});
}

TEST_F(DriveTest, FlushRightAfterLoadSendsNothing) {
    ready(3, {0, 0, 0, 0});
    int32_t ier = -1;
    ::gcqflush1(&ier);
    EXPECT_EQ(ier, 0);
    EXPECT_TRUE(sent_bytes().empty());
    EXPECT_EQ(g_masks, std::vector<int32_t>{0});
    ::gcqflush1(nullptr);
}

// The simulated controller carries the drive out.
TEST_F(DriveTest, SimulatorEndsThePlainMoveAtTheTargets) {
    ready(3, {10, 5, 350, 0});
    EXPECT_EQ(drive({20, -5, 10, 30}, kTwo, GC_DRIVE_MOVE), 0);
    wait_idle();
    const goniosim::Model m = model();
    EXPECT_NEAR(m.axes[1].position, 20.0, 1e-6);
    EXPECT_NEAR(m.axes[2].position, -5.0, 1e-6);
    EXPECT_NEAR(std::fmod(m.axes[3].position + 360.0, 360.0), 10.0, 1e-6);
    EXPECT_NEAR(m.axes[4].position, 30.0, 1e-6);
    EXPECT_FALSE(m.axes[1].moving);
}

TEST_F(DriveTest, SimulatorRefusesMovesBeyondItsLimits) {
    ready(3, {0, 0, 0, 0});
    // The controller's own limits are tighter than the library's.
    set_model([](goniosim::Model &m) {
        m.axes[1].low = -20.0;
        m.axes[1].high = 20.0;
    });
    // Omega moves after 2-theta was refused: the refusal still shows in the
    // reply that ends the line.
    EXPECT_EQ(drive({30, 5, 0, 0}, kTwo, GC_DRIVE_MOVE), 0);
    wait_idle();
    goniosim::Model m = model();
    EXPECT_NEAR(m.axes[1].position, 0.0, 1e-9);
    EXPECT_NEAR(m.axes[2].position, 5.0, 1e-9);
    // The wait reads the refusal from the angle reply and resets.
    int32_t reading = 0, ier = -1;
    ::gcdrscwait(0, &reading, 5.0f, &ier);
    EXPECT_EQ(ier, GC_ERR_BEYOND_LIMITS);
    EXPECT_EQ(model().status2 & 128, 0) << "reported once, the bit is cleared";

    sim().set_fault(goniosim::Fault::Collision);
    EXPECT_EQ(drive({10, 0, 0, 0}, kTwo, GC_DRIVE_MOVE), 0);
    wait_idle();
    m = model();
    EXPECT_EQ(m.status1 & 1, 1);
    EXPECT_NEAR(m.axes[1].position, 0.0, 1e-9);
    ::gcdrscwait(0, &reading, 5.0f, &ier);
    EXPECT_EQ(ier, GC_ERR_COLLISION);
}

// The end of a drive is compared with where its line sent the circles:
// a controller that stops a circle without a word in its status words is
// caught, one that reports the refusal fails the wait, and a rewind or a
// full phi turn ends where it began.
struct EndCase {
    const char *name;
    std::vector<float> to;
    int32_t mode;
    int32_t flags;
    goniosim::Fault fault;
    int32_t wait_ier;
    int32_t state;
    int32_t circle;
    float end;
    float stands;
};

void PrintTo(const EndCase &c, std::ostream *os) {
    *os << c.name;
}

class DriveEnd : public DriveTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DriveEnd, TheEndIsComparedWithTheLine) {
    const EndCase &c = GetParam();
    ready(3, {10, 5, 0, 0});
    EXPECT_EQ(gcx_drive_result(nullptr, nullptr, nullptr, nullptr), GCX_DRIVE_NONE);
    sim().set_fault(c.fault);
    ASSERT_EQ(drive(c.to, {20, 20, 20, 20}, c.mode, c.flags), 0);
    EXPECT_EQ(gcx_drive_result(nullptr, nullptr, nullptr, nullptr), GCX_DRIVE_RUNNING);
    int32_t reading = 0, ier = -1;
    ::gcdrscwait(0, &reading, 30.0f, &ier);
    EXPECT_EQ(ier, c.wait_ier);
    int32_t circle = -1, status = -1;
    float end = -1, stands = -1;
    EXPECT_EQ(gcx_drive_result(&circle, &end, &stands, &status), c.state);
    EXPECT_EQ(circle, c.circle);
    EXPECT_EQ(status, c.state == GCX_DRIVE_MISSED ? GCX_ERR_TARGET_MISSED : 0);
    if (c.state == GCX_DRIVE_MISSED) {
        EXPECT_NEAR(end, c.end, 1e-3);
        EXPECT_NEAR(stands, c.stands, 1e-3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drive, DriveEnd,
    ::testing::Values(
        EndCase{"Reached", {20, 15, 30, 5}, GC_DRIVE_MOVE, 0, goniosim::Fault::None, 0,
                GCX_DRIVE_REACHED, 0, 0, 0},
        EndCase{"StalledHalfway", {30, 5, 0, 0}, GC_DRIVE_MOVE, 0, goniosim::Fault::Stall, 0,
                GCX_DRIVE_MISSED, GC_CIRCLE_2THETA, 30, 20},
        EndCase{"RewoundToTheStart", {10, 5, 40, 0}, GC_DRIVE_MOVE, GC_FLAG_REWIND,
                goniosim::Fault::None, 0, GCX_DRIVE_REACHED, 0, 0, 0},
        EndCase{"PhiTurnedOnce", {10, 5, 0, 0}, GC_DRIVE_ROTATE_PHI, 0, goniosim::Fault::None,
                0, GCX_DRIVE_REACHED, 0, 0, 0},
        EndCase{"CollisionEndsIt", {20, 5, 0, 0}, GC_DRIVE_MOVE, 0, goniosim::Fault::Collision,
                GC_ERR_COLLISION, GCX_DRIVE_FAILED, 0, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// The open's probe and every angle read leave their record for a client
// that would otherwise ask again at once.
TEST_F(DriveTest, TheLastAngleRecordIsKept) {
    float angles[4];
    double age = -1;
    EXPECT_EQ(gcx_last_angles(angles, nullptr, &age), 0) << "nothing before the open";
    ready(3, {10, 5, 350, 0});
    int32_t words[2] = {-1, -1};
    EXPECT_EQ(gcx_last_angles(angles, words, &age), 1);
    EXPECT_FLOAT_EQ(angles[0], 10.0f);
    EXPECT_FLOAT_EQ(angles[2], 350.0f);
    EXPECT_EQ(words[0], 0);
    EXPECT_GE(age, 0.0);
    ASSERT_EQ(drive({20, 5, 350, 0}, kTwo, GC_DRIVE_MOVE), 0);
    int32_t reading = 0, ier = -1;
    ::gcdrscwait(0, &reading, 30.0f, &ier);
    ASSERT_EQ(ier, 0);
    EXPECT_EQ(gcx_last_angles(angles, nullptr, nullptr), 1);
    EXPECT_FLOAT_EQ(angles[0], 20.0f);
    ::gcclose(&ier);
    open_link();
    EXPECT_EQ(gcx_last_angles(angles, nullptr, nullptr), 1) << "the new open's probe";
}

TEST(DriveEstimate, CirclesMoveTogetherAndStopAtTheirEnds) {
    const float start[4] = {10, 350, 0, 0};
    const float travel[4] = {20, 30, -90, 0};
    const float speed[4] = {10, 10, 30, 0};
    struct {
        float seconds;
        float angles[4];
    } cases[] = {
        {-1.0f, {10, 350, 0, 0}},
        {1.0f, {20, 0, 330, 0}},
        {2.5f, {30, 15, 285, 0}},
        {60.0f, {30, 20, 270, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seconds);
        float got[4];
        int32_t ier = -1;
        gcx_estimate_angles(start, travel, speed, c.seconds, got, &ier);
        EXPECT_EQ(ier, 0);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.angles[k], 1e-4) << k;
    }
    int32_t ier = 0;
    gcx_estimate_angles(start, nullptr, speed, 1.0f, nullptr, &ier);
    EXPECT_EQ(ier, GC_OS_INVALID_PARAMETER);
}

TEST(DriveNames, CirclesAndRefusedValuesHaveOneName) {
    char text[32];
    const std::pair<int32_t, const char *> circles[] = {
        {1, "2theta"}, {2, "omega"}, {3, "phi"}, {4, "chi"}, {5, "stage"}, {0, ""}, {6, ""}};
    for (const auto &[n, name] : circles) {
        EXPECT_EQ(gcx_circle_name(n, text, sizeof text), static_cast<int32_t>(strlen(name)));
        EXPECT_STREQ(text, name);
    }
    const std::pair<int32_t, const char *> arguments[] = {
        {1, "2theta target"}, {14, "chi speed"}, {20, "readings"}, {21, "count time"}, {0, ""}};
    for (const auto &[n, name] : arguments) {
        gcx_argument_text(n, text, sizeof text);
        EXPECT_STREQ(text, name);
    }
}

}  // namespace
