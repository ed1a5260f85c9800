// SPDX-License-Identifier: LGPL-2.1-or-later
// Shutter and attenuator: the exact command lines, the state the library
// keeps and the callbacks it calls.
#include "ops/shutter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/session.h"
#include "gonioctl.h"
#include "support/host_callbacks.h"
#include "support/sim_fixture.h"

namespace {

using namespace testsupport;

class ShutterTest : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        g_events.clear();
        gc_callbacks(nullptr, nullptr, on_shutter, on_attenuator, nullptr, nullptr, nullptr,
                     nullptr, nullptr);
    }

    int32_t shutter_state() {
        int32_t state = -1;
        float seconds = -1.0f;
        gcshut_status(&state, &seconds);
        return state;
    }
    float shutter_seconds() {
        int32_t state = -1;
        float seconds = -1.0f;
        gcshut_status(&state, &seconds);
        return seconds;
    }
    // Moves the last opening ago seconds back; expect_open_for() then checks
    // the count of gcshut_status against the real time passed since, on a
    // clock of the test's own that no test hook of the library moves.
    void opened_ago(double ago) {
        opened_at_ = std::chrono::steady_clock::now();
        gonioctl::g_session.shutter.open_time = gonioctl::monotonic_seconds() - ago;
    }
    void expect_open_for(double at_least) {
        const float seconds = shutter_seconds();
        const double passed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - opened_at_).count();
        EXPECT_GE(seconds, at_least - 1e-3);
        EXPECT_LE(seconds, at_least + passed + 1e-3);
    }
    int32_t attenuator_state() {
        int32_t state = -1;
        gcattn_status(&state);
        return state;
    }

  private:
    std::chrono::steady_clock::time_point opened_at_;
};

struct ModeCase {
    int32_t mode;
    const char *line;
    int32_t open;  // shutter-open flag afterwards
    std::vector<std::string> events;
};

TEST_F(ShutterTest, EachModeSendsItsLineAndSetsTheState) {
    const ModeCase cases[] = {
        {0, "W-1,WA 10,W-3\r", 0, {"shutter 0", "attenuator 0"}},
        {-9999, "W-1\r", 0, {"shutter 0", "attenuator 0"}},
        {9999, "W+3\r", 1, {"shutter 1"}},
        {1, "W+3,W+1\r", 1, {"shutter 1"}},
        {-1, "W+3,W+1\r", 1, {"shutter 1"}},
        {42, "W+3,W+1\r", 1, {"shutter 1"}},
    };
    open_link();
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.mode);
        clear_sent();
        g_events.clear();
        // Start from the opposite state so that every change shows.
        gonioctl::g_session.shutter.open = 1 - c.open;
        int32_t ier = -1;
        gcshutter(c.mode, &ier);
        EXPECT_EQ(ier, 0);
        EXPECT_EQ(show(sent_lines(1)), show(Lines{c.line}));
        EXPECT_EQ(g_events, c.events);
        EXPECT_EQ(shutter_state(), c.open);
        EXPECT_EQ(gonioctl::g_session.shutter.delay_ms, 0);
    }
}

struct DelayedCase {
    int32_t mode;
    int32_t delay;
    const char *line;
};

TEST_F(ShutterTest, DelayedCommandsCarryTheWaitPrefix) {
    const DelayedCase cases[] = {
        {1, 500, "WA   500,W+3,W+1\r"},
        {0, 0, "WA     0,W-1,WA 10,W-3\r"},
        {1, 999999, "WA999999,W+3,W+1\r"},  // the widest delays the field holds
        {9999, -99999, "WA-99999,W+3\r"},
    };
    open_link();
    for (const DelayedCase &c : cases) {
        SCOPED_TRACE(c.line);
        clear_sent();
        int32_t ier = -1;
        gcshutter_delayed(c.mode, c.delay, &ier);
        EXPECT_EQ(ier, 0);
        EXPECT_EQ(show(sent_lines(1)), show(Lines{c.line}));
        EXPECT_EQ(gonioctl::g_session.shutter.delay_ms, c.delay);
    }
}

// A delay too wide for its six characters would go out as "WA******",
// which the controller takes as no wait: the shutter would move at once.
// Such a delay is refused, open link or not, and changes nothing.
TEST_F(ShutterTest, DelayTooWideForItsFieldIsRefused) {
    const int32_t delays[] = {1000000, 10000000, -100000, INT32_MIN, INT32_MAX};
    for (bool link : {false, true}) {
        if (link) open_link();
        gonioctl::g_session.shutter.delay_ms = 250;
        gonioctl::g_session.shutter.open = 0;
        for (int32_t delay : delays) {
            for (int32_t mode : {1, 0}) {
                SCOPED_TRACE(std::to_string(delay) + " mode " + std::to_string(mode));
                int32_t ier = -1;
                gcshutter_delayed(mode, delay, &ier);
                EXPECT_EQ(ier, GC_OS_INVALID_PARAMETER);
                ier = -1;
                gcatten_delayed(mode, delay, &ier);
                EXPECT_EQ(ier, GC_OS_INVALID_PARAMETER);
            }
        }
        EXPECT_TRUE(g_events.empty());
        EXPECT_EQ(gonioctl::g_session.shutter.delay_ms, 250);
        EXPECT_EQ(gonioctl::g_session.shutter.open, 0);
    }
    // The next command is the first the controller sees.
    int32_t ier = -1;
    gcenable_det(&ier);
    EXPECT_EQ(show(sent_lines(1)), show(Lines{"W+7\r"}));
}

TEST_F(ShutterTest, OpenTimeCountsFromTheOpeningLessTheDelay) {
    // Before any opening the count runs from midnight, on the time of day
    // (stepped here to about noon).
    gonioctl::g_session.shutter = gonioctl::ShutterState{};
    open_link();
    gonioctl::g_hooks.day_clock_shift = 43200.0 - gonioctl::seconds_of_day();
    const float noon_before = gonioctl::seconds_of_day();
    const float never_opened = shutter_seconds();
    EXPECT_GE(never_opened, noon_before - 0.01f);
    EXPECT_LE(never_opened, gonioctl::seconds_of_day() + 0.01f);

    // Two seconds after a delayed opening the shutter has been open 1.5 s.
    int32_t ier = -1;
    gcshutter_delayed(1, 500, &ier);
    ASSERT_EQ(shutter_state(), 1);
    opened_ago(2.0);
    expect_open_for(1.5);
    // While the controller still waits out the delay: never negative.
    gcshutter_delayed(1, 100000, &ier);
    EXPECT_EQ(shutter_seconds(), 0.0f);

    // Steps of the wall clock do not move the count: an hour forward, or
    // back across midnight.
    gcshutter(1, &ier);
    opened_ago(2.0);
    for (double step : {3600.0, -43201.0}) {
        SCOPED_TRACE(step);
        gonioctl::g_hooks.day_clock_shift += step;
        expect_open_for(2.0);
    }
    gonioctl::g_hooks.day_clock_shift = 0.0;
}

TEST_F(ShutterTest, AttenuatorInUntilTheShutterCloses) {
    open_link();
    int32_t ier = -1;
    gcinat(&ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(show(sent_lines(2)), show(Lines{"W+3,W+1\r", "W+4\r"}));
    EXPECT_EQ(g_events, (std::vector<std::string>{"shutter 1", "attenuator 1"}));
    EXPECT_EQ(attenuator_state(), 1);
    EXPECT_EQ(shutter_state(), 1);

    // Closing the shutter takes the attenuator flag down with it, although
    // nothing is sent for line 4.
    clear_sent();
    gcshutter(0, &ier);
    EXPECT_EQ(show(sent_lines(1)), show(Lines{"W-1,WA 10,W-3\r"}));
    EXPECT_EQ(attenuator_state(), 0);
    EXPECT_EQ(shutter_state(), 0);
}

TEST_F(ShutterTest, DelayedAttenuatorAnnouncesButKeepsNoState) {
    open_link();
    int32_t ier = -1;
    gcatten_delayed(5, 100, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(show(sent_lines(1)), show(Lines{"WA   100,W+3,W+4\r"}));
    EXPECT_EQ(g_events, (std::vector<std::string>{"shutter 1", "attenuator 1"}));
    EXPECT_EQ(shutter_state(), 0);
    EXPECT_EQ(attenuator_state(), 0);

    clear_sent();
    g_events.clear();
    gcatten_delayed(0, 20, &ier);
    EXPECT_EQ(show(sent_lines(1)), show(Lines{"WA    20,W-1,WA 10,W-3\r"}));
    EXPECT_EQ(g_events, (std::vector<std::string>{"shutter 0", "attenuator 0"}));
}

TEST_F(ShutterTest, ClosedLinkSendsNothingAndReportsClosed) {
    // State left from an earlier session is not shown while the link is closed.
    gonioctl::g_session.shutter.open = 1;
    gonioctl::g_session.shutter.attenuator = 1;
    int32_t state = -1;
    float seconds = -1.0f;
    gcshut_status(&state, &seconds);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(seconds, 0.0f);
    EXPECT_EQ(attenuator_state(), 0);

    int32_t ier = -1;
    gcshutter_delayed(1, 250, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(gonioctl::g_session.shutter.delay_ms, 250);  // stored even while closed
    gcshutter(0, &ier);
    EXPECT_EQ(gonioctl::g_session.shutter.delay_ms, 0);
    gcinat(&ier);
    EXPECT_EQ(ier, 0);
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(gonioctl::g_session.shutter.open, 1);  // flags untouched
    EXPECT_EQ(gonioctl::g_session.shutter.attenuator, 1);

    // The delayed attenuator command still announces itself.
    gcatten_delayed(1, 0, &ier);
    EXPECT_EQ(g_events, (std::vector<std::string>{"shutter 1", "attenuator 1"}));
    EXPECT_EQ(sent_bytes(), "");
}

TEST_F(ShutterTest, NullPointersAreTolerated) {
    open_link();
    EXPECT_EQ(gcshutter(1, nullptr), 0);
    EXPECT_EQ(gcshut_status(nullptr, nullptr), 0);
    EXPECT_EQ(gcattn_status(nullptr), 0);
    EXPECT_EQ(gcinat(nullptr), 0);
    EXPECT_EQ(gcatten_delayed(1, 5, nullptr), 0);
    EXPECT_EQ(gcshutter_delayed(0, 5, nullptr), 0);
    EXPECT_EQ(show(sent_lines(5)), show(Lines{"W+3,W+1\r", "W+3,W+1\r", "W+4\r",
                                              "WA     5,W+3,W+4\r", "WA     5,W-1,WA 10,W-3\r"}));
}

}  // namespace
