// SPDX-License-Identifier: LGPL-2.1-or-later
// The monotonic clock and the seconds-of-day clock.
#include "base/clock.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <ctime>

#include "base/session.h"

namespace gonioctl {

double monotonic_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // g_hooks.monotonic_shift is added to every reading, so every duration and deadline built on
    // this clock moves with it.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9 +
           g_hooks.monotonic_shift;
}

double seconds_since(double start) {
    return monotonic_seconds() - start;
}

int64_t monotonic_ms() {
    // The cast truncates toward zero, dropping sub-millisecond parts.
    return static_cast<int64_t>(monotonic_seconds() * 1000.0);
}

int ms_until(int64_t deadline) {
    const int64_t left = deadline - monotonic_ms();
    // A deadline 100 ms ahead gives 100, and one already passed gives 0. Very distant deadlines
    // are clamped to INT_MAX for poll.
    return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT_MAX));
}

float seconds_of_day() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    const long ms = ts.tv_nsec / 1000000;
    // The milliseconds become the fraction. For example, 01:02:03.250 gives 3723.25.
    double s = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + ms / 1000.0;
    if (g_hooks.day_clock_shift != 0.0) {
        // The shift wraps modulo 86400, so 86000 + 1000 gives 600. A negative result gets 86400
        // added back.
        s = std::fmod(s + g_hooks.day_clock_shift, 86400.0);
        if (s < 0.0) s += 86400.0;
    }
    return static_cast<float>(s);
}

}  // namespace gonioctl
