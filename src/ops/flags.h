// SPDX-License-Identifier: LGPL-2.1-or-later
// Drive command flags: the closing line of a drive built around its scan
// command, and the two controller waits (lead and trail delay) put into it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace gonioctl {

// Builds the line from the flag word (the GC_FLAG_ bits; GC_FLAG_COUNT is
// left to the drive request): "I -1", gate on and lead wait, shutter or
// attenuator on (lines 3 and 1, or 3 and 4), the scan command, shutter off,
// trail wait and gate off, rewind of the scan circle. ier is 0, or
// GC_ERR_LINE_TOO_LONG when the line fills the whole buffer.
void build_flag_line(std::string_view scan, int32_t flags, int32_t circle, float delta,
                     std::span<char> line, int32_t &ier);

// Seconds the flag texts add to a drive line with these flags whose scan
// moved the circle by delta: the lead and trail waits of the detector gate
// and the rewind of the scan circle.
double flag_line_seconds(int32_t flags, int32_t circle, float delta);

// The lead and trail delays in milliseconds, and the host's add-time.
void get_delays(int32_t &lead, int32_t &trail);
void set_delays(int32_t lead, int32_t trail);
void get_add_time(int32_t &value);
void set_add_time(int32_t value);

}  // namespace gonioctl
