// SPDX-License-Identifier: LGPL-2.1-or-later
// Host callback slots, their guards, gcwait_anykey and the registration
// trace level.
#include "base/callbacks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/session.h"
#include "base/trace.h"
#include "gonioctl.h"

using namespace gonioctl;

namespace {

// Records what each callback receives: log keeps one text line per notifying callback, in call
// order, so a test can compare the whole sequence at once; the counters show how often the two
// polling slots were asked.
struct Calls {
    std::vector<std::string> log;
    int32_t idle_answer = 0;
    int32_t interrupt_after = -1;  // interrupt answers 1 from this call on
    int32_t interrupt_calls = 0;
    int32_t idle_calls = 0;
} g;

void on_angles(const float *a) {
    g.log.push_back("angles " + std::to_string(a[3]));
}
void on_motion(const int32_t *m) {
    g.log.push_back("motion " + std::to_string(*m));
}
void on_shutter(const int32_t *s) {
    g.log.push_back("shutter " + std::to_string(*s));
}
void on_attenuator(const int32_t *s) {
    g.log.push_back("attenuator " + std::to_string(*s));
}
void on_spare() {
    g.log.push_back("spare");
}
// Answers 0 until it has been called more than interrupt_after times: with interrupt_after 3,
// calls 1 to 3 answer 0 and call 4 answers 1. A negative interrupt_after never answers 1.
int32_t on_interrupt() {
    ++g.interrupt_calls;
    return g.interrupt_after >= 0 && g.interrupt_calls > g.interrupt_after ? 1 : 0;
}
int32_t on_idle() {
    ++g.idle_calls;
    return g.idle_answer;
}
void on_set_interrupt(const int32_t *s) {
    g.log.push_back("set_interrupt " + std::to_string(*s));
}
// Copies exactly n characters, so the log shows the length the library passed, not whatever
// follows in memory.
void on_trace(const char *t, int32_t n) {
    g.log.push_back("trace " + std::string(t, static_cast<std::size_t>(n)));
}

// Fills all nine slots, in the order gc_callbacks takes them.
void register_all() {
    ::gc_callbacks(on_angles, on_motion, on_shutter, on_attenuator, on_spare, on_interrupt, on_idle,
                   on_set_interrupt, on_trace);
}

class CallbacksTest : public ::testing::Test {
  protected:
    // Both trace variables are removed and level_read cleared so the trace level is read again
    // from the environment; slots and recorder are emptied so no test sees another's registration
    // or calls.
    void SetUp() override {
        unsetenv("KORU$DBGLEVEL");
        unsetenv("KORU_DBGLEVEL");
        g_session.trace.level_read = false;
        g_session.callbacks = CallbackSlots{};
        g = Calls{};
    }
};

}  // namespace

TEST_F(CallbacksTest, EmptySlotsAreSkippedAndAnswerZero) {
    const float angles[4] = {1, 2, 3, 4};
    notify_angles(angles);
    notify_motion(3);
    notify_shutter(1);
    notify_attenuator(1);
    set_interrupt(1);
    notify_trace("x");
    EXPECT_EQ(ask_interrupt(), 0);
    EXPECT_EQ(ask_idle(), 0);
    EXPECT_EQ(::gcwait_anykey(), 0);  // nothing could end the wait: returns at once
}

TEST_F(CallbacksTest, RegisteredSlotsReceiveTheirArguments) {
    register_all();
    const float angles[4] = {1, 2, 3, 4};
    notify_angles(angles);
    notify_motion(5);
    notify_shutter(2);
    notify_attenuator(0);
    set_interrupt(1);
    notify_trace("AB");
    // Set only after the notifications, so the first interrupt question already answers 1.
    g.interrupt_after = 0;
    g.idle_answer = 7;
    EXPECT_EQ(ask_interrupt(), 1);
    EXPECT_EQ(ask_idle(), 7);
    const std::vector<std::string> expected = {
        "angles 4.000000", "motion 5", "shutter 2", "attenuator 0", "set_interrupt 1", "trace AB",
    };
    EXPECT_EQ(g.log, expected);

    // Nine nulls empty every slot again.
    ::gc_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    g.log.clear();
    notify_motion(1);
    notify_trace("x");
    EXPECT_EQ(ask_interrupt(), 0);
    EXPECT_TRUE(g.log.empty());
}

TEST_F(CallbacksTest, WaitAnykeyEndsOnNegativeIdleOrInterrupt) {
    register_all();
    g.idle_answer = -1;
    EXPECT_EQ(::gcwait_anykey(), 0);
    EXPECT_EQ(g.idle_calls, 1);
    EXPECT_EQ(g.interrupt_calls, 0);  // idle answered first

    // Resets the recorder only; the registration from register_all stays in force.
    g = Calls{};
    // Each round asks idle (0) and then interrupt; the fourth interrupt call answers 1, so both
    // counters end at 4.
    g.interrupt_after = 3;
    EXPECT_EQ(::gcwait_anykey(), 0);
    EXPECT_EQ(g.interrupt_calls, 4);
    EXPECT_EQ(g.idle_calls, 4);

    // Only the interrupt slot registered: idle counts as 0.
    ::gc_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, on_interrupt, nullptr, nullptr,
                   nullptr);
    g = Calls{};
    // With no idle slot, the wait ends on the third interrupt call.
    g.interrupt_after = 2;
    EXPECT_EQ(::gcwait_anykey(), 0);
    EXPECT_EQ(g.interrupt_calls, 3);
}

TEST_F(CallbacksTest, RegistrationTraceFromUnderscoreVariable) {
    setenv("KORU_DBGLEVEL", "8", 1);
    register_all();
    // Level 8 is 7 or more, and on_trace is registered in the same call, so the registration trace
    // itself reaches the log.
    ASSERT_EQ(g.log.size(), 1u);
    EXPECT_EQ(g.log[0], "trace GC_CALLBACKS: ...");
    EXPECT_EQ(trace_level(), 8);
}

// The registration is traced by the one trace level: a plain decimal number
// of 7 or more; anything else is level 0.
TEST_F(CallbacksTest, RegistrationTraceNeedsAPlainLevelOfSeven) {
    struct Case {
        const char *value;  // nullptr: neither variable set
        int32_t level;
    } cases[] = {{"6", 6}, {nullptr, 0}, {"-1", 0}, {"  7xyz", 0}, {"+7", 0}, {"7", 7}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
        if (c.value != nullptr) setenv("KORU$DBGLEVEL", c.value, 1);
        // Cleared each round so trace_level reads the variable again instead of keeping the
        // previous case's level.
        g_session.trace.level_read = false;
        g.log.clear();
        register_all();
        EXPECT_EQ(trace_level(), c.level);
        EXPECT_EQ(g.log.size(), c.level >= 7 ? 1u : 0u);
        // Removed so the next case, including the unset one, starts with neither variable.
        unsetenv("KORU$DBGLEVEL");
    }
}
