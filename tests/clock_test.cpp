// SPDX-License-Identifier: LGPL-2.1-or-later
// The monotonic clock and the seconds-of-day clock.
#include "base/clock.h"

#include <gtest/gtest.h>

#include "base/session.h"

using namespace gonioctl;

TEST(ClockTest, MonotonicClockNeverGoesBack) {
    const double start = monotonic_seconds();
    EXPECT_GE(start, 0.0);
    double last = start;
    for (int i = 0; i < 1000; ++i) {
        const double now = monotonic_seconds();
        EXPECT_GE(now, last);
        last = now;
    }
    EXPECT_GE(seconds_since(start), 0.0);
    // The test hook lets time pass at once.
    g_hooks.monotonic_shift = 100.0;
    // The shift is added to the clock's readings, so the elapsed time jumps by at least 100 s
    // without waiting; g_hooks is shared, hence the reset below.
    EXPECT_GE(seconds_since(start), 100.0);
    g_hooks.monotonic_shift = 0.0;
}

TEST(ClockTest, TimeOfDayStaysWithinTheDayWhateverTheStep) {
    // Steps of several whole days plus 5 s, and -90000 s (more than a day back), check that the
    // result is wrapped into one day rather than merely offset.
    for (double step : {0.0, 3600.0, -3600.0, 86400.0 * 3 + 5.0, -90000.0}) {
        g_hooks.day_clock_shift = step;
        const float now = seconds_of_day();
        EXPECT_GE(now, 0.0f) << step;
        EXPECT_LE(now, 86400.0f) << step;
    }
    g_hooks.day_clock_shift = 0.0;
}
