// SPDX-License-Identifier: LGPL-2.1-or-later
// Controller reset: the bytes of an attempt, the retries, the host's
// interrupt state around the wait, and what the library clears afterwards.
#include "ops/reset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/session.h"
#include "gonioctl.h"
#include "support/host_callbacks.h"
#include "support/link_fixture.h"
#include "support/sim_fixture.h"

namespace {

using namespace testsupport;

// The fixture registers the recording host callbacks, so each test can compare the order of
// callbacks the library makes, as listed in g_events.
class ResetTest : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        reset_host_callbacks();
        gc_callbacks(on_angles, on_motion, on_shutter, on_attenuator, nullptr, on_interrupt,
                     nullptr, on_set_interrupt, nullptr);
    }
};

// One hard-reset attempt is three short lines; a soft-reset attempt has the same form with ACK in
// place of BEL.
const std::string kBelAttempt = "\x07\r\x07\r\x11\r";
const std::string kAckAttempt = "\x06\r\x06\r\x11\r";

// A reset entry point with the exact bytes it must send and the callback events it must cause.
struct ResetCase {
    const char *name;
    int32_t (*entry)(int32_t *);
    std::string bytes;
    std::vector<std::string> events;
};

// After an answered attempt, both entries request the angles with U0,0.0 and clear
// readings_outstanding and override_value; only the hard reset then sends the W line and reports
// the shutter and attenuator closed.
TEST_F(ResetTest, AnsweredResetReadsTheAnglesAndClearsTheCounting) {
    const ResetCase cases[] = {
        {"hard",
         gcreset,
         kBelAttempt + "U0,0.0\rW-1,WA 10,W-3\r",
         {"set_interrupt 0", "set_interrupt 0", "set_interrupt 0", "angles", "set_interrupt 0",
          "motion 0", "shutter 0", "attenuator 0"}},
        {"soft",
         gcsoftreset,
         kAckAttempt + "U0,0.0\r",
         {"set_interrupt 0", "set_interrupt 0", "set_interrupt 0", "angles", "set_interrupt 0",
          "motion 0"}},
    };
    // The simulator's third angle, 30, must replace the 99 planted before each reset.
    set_angles(10.0, 20.0, 30.0, 40.0);
    open_link();
    for (const ResetCase &c : cases) {
        SCOPED_TRACE(c.name);
        clear_sent();
        g_events.clear();
        // Nonzero starting values, so the test can see the reset clear them.
        gonioctl::g_session.controller.readings_outstanding = -3;
        gonioctl::g_session.controller.override_value = 5;
        gonioctl::g_session.controller.angles[2] = 99.0f;
        int32_t ier = -1;
        c.entry(&ier);
        EXPECT_EQ(ier, 0);
        EXPECT_EQ(show(sent_bytes()), show(c.bytes));
        EXPECT_EQ(g_events, c.events);
        EXPECT_EQ(gonioctl::g_session.controller.readings_outstanding, 0);
        EXPECT_EQ(gonioctl::g_session.controller.override_value, 0);
        EXPECT_FLOAT_EQ(gonioctl::g_session.controller.angles[2], 30.0f);  // read afresh
        EXPECT_TRUE(gc_is_open());
    }
}

TEST_F(ResetTest, SilentControllerFailsTheResetAfterFourAttempts) {
    open_link();
    // Four unanswered attempts then take about 0.8 s in all.
    gonioctl::g_hooks.timeout_scale = 0.04f;  // each attempt waits 0.2 s for the answer
    sim().set_fault(goniosim::Fault::Silence);
    gonioctl::g_session.controller.readings_outstanding = -3;
    gonioctl::g_session.controller.override_value = 5;
    int32_t ier = -1;
    gcreset(&ier);
    EXPECT_EQ(ier, GC_ERR_RESET_FAILED);
    // Exactly four full attempts and nothing after them: no angle request follows a failed reset.
    EXPECT_EQ(show(sent_bytes()), show(kBelAttempt + kBelAttempt + kBelAttempt + kBelAttempt));
    // Nothing of the library's view changed, and the shutter was left alone.
    EXPECT_EQ(gonioctl::g_session.controller.readings_outstanding, -3);
    EXPECT_EQ(gonioctl::g_session.controller.override_value, 5);
    // Eight calls passing 0 to set_interrupt and no other callback: no angles, motion or shutter
    // are reported after a failure.
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "set_interrupt 0"), 8);
    EXPECT_EQ(std::count_if(g_events.begin(), g_events.end(),
                            [](const std::string &e) { return e.rfind("set_interrupt", 0) != 0; }),
              0);
}

using ResetByLine = testsupport::RawLink;

// A text record answering each reset line does not count as a reset answer, so four attempts go
// out, the reset fails and override_value keeps its 5.
TEST_F(ResetByLine, TextLineAnswerFailsTheResetAfterFourAttempts) {
    // Every line, the reset characters included, is answered with a record.
    peer.on_line([](const std::string &) { return std::string("READY\r"); });
    gonioctl::g_session.controller.override_value = 5;
    int32_t ier = -1;
    gcsoftreset(&ier);
    EXPECT_EQ(ier, GC_ERR_RESET_FAILED);
    EXPECT_EQ(show(sent_before_marker()),
              show(kAckAttempt + kAckAttempt + kAckAttempt + kAckAttempt));
    EXPECT_EQ(gonioctl::g_session.controller.override_value, 5);
}

// The reset is answered but the garbage answer to U0,0.0 fails the angle read with
// GC_ERR_NO_DECIMAL_POINT; the counters are still cleared, so clearing does not depend on that
// read succeeding.
TEST_F(ResetTest, AngleReadFailureAfterTheAnswerIsReported) {
    open_link();
    // The reset character is still answered; the angle request gets garbage.
    sim().set_fault(goniosim::Fault::Garbage);
    gonioctl::g_session.controller.readings_outstanding = -3;
    gonioctl::g_session.controller.override_value = 5;
    int32_t ier = -1;
    gcreset(&ier);
    EXPECT_EQ(ier, GC_ERR_NO_DECIMAL_POINT);
    EXPECT_EQ(show(sent_bytes()), show(kBelAttempt + "U0,0.0\r"));
    EXPECT_EQ(gonioctl::g_session.controller.readings_outstanding, 0);
    EXPECT_EQ(gonioctl::g_session.controller.override_value, 0);
    // No end of motion reported, the shutter not closed.
    EXPECT_EQ(g_events, (std::vector<std::string>{"set_interrupt 0", "set_interrupt 0",
                                                  "set_interrupt 0", "set_interrupt 0"}));
}

// With a host interrupt pending, the library passes 0 to set_interrupt for the wait and for the
// angle read, restores 1 after each, and leaves g_host_interrupt at 1.
TEST_F(ResetTest, PendingInterruptIsHeldOffDuringTheWaitAndRestored) {
    set_angles(10.0, 20.0, 30.0, 40.0);
    open_link();
    g_host_interrupt = 1;
    int32_t ier = -1;
    gcreset(&ier);
    // One attempt was enough: the pending request did not cut the wait
    // short, nor the angle read after it, so the shutter was closed.
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(show(sent_bytes()), show(kBelAttempt + "U0,0.0\rW-1,WA 10,W-3\r"));
    EXPECT_EQ(g_events, (std::vector<std::string>{"set_interrupt 0", "set_interrupt 1",
                                                  "set_interrupt 0", "angles", "set_interrupt 1",
                                                  "motion 0", "shutter 0", "attenuator 0"}));
    EXPECT_EQ(g_host_interrupt.load(), 1);
}

// Without open_link, both resets return 0 and send nothing, and gcreset also accepts a null ier,
// returning 0.
TEST_F(ResetTest, ClosedLinkSendsNothing) {
    int32_t ier = -1;
    gcreset(&ier);
    EXPECT_EQ(ier, 0);
    ier = -1;
    gcsoftreset(&ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(gcreset(nullptr), 0);
    EXPECT_EQ(sent_bytes(), "");
    EXPECT_TRUE(g_events.empty());
}

}  // namespace
