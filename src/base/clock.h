// SPDX-License-Identifier: LGPL-2.1-or-later
// The library's two clocks.
//
// Every duration (reply time-outs, the drive wait, how long the shutter has
// been open, write holds) is measured on the monotonic clock, which a step
// of the wall clock (a daylight-saving change, an NTP correction) does not
// move. The time of day is kept only where a time of day is shown: the
// error report's time stamp, and the shutter's count from midnight before
// any opening.
#pragma once

#include <cstdint>

namespace gonioctl {

// Seconds on the monotonic clock from an arbitrary origin (never negative).
double monotonic_seconds();
// Seconds elapsed on the monotonic clock since start, a monotonic_seconds()
// value.
double seconds_since(double start);
// Whole milliseconds on the same clock, for the deadlines of the network code.
int64_t monotonic_ms();
// Milliseconds left until a monotonic_ms() deadline, as a poll(2) time-out:
// 0 once it has passed, at most INT_MAX.
int ms_until(int64_t deadline);

// The local time of day in seconds, milliseconds as the fraction, single
// precision: 0 at midnight.
float seconds_of_day();

}  // namespace gonioctl
