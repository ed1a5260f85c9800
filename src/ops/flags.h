// SPDX-License-Identifier: LGPL-2.1-or-later
// Drive command flags: the closing line of a drive built around its scan
// command, and the two controller waits (lead and trail delay) put into it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace gonioctl {

// Flag word bits acted on by build_flag_line (bit 1 asks for the counting command
// and is left to the drive request).
inline constexpr int32_t kFlagCount = 1;
inline constexpr int32_t kFlagGate = 2;         // detector gate on with lead/trail waits
inline constexpr int32_t kFlagShutterOff = 4;   // shutter line 1 off after the scan
inline constexpr int32_t kFlagRewind = 8;       // drive the scan circle back afterwards
inline constexpr int32_t kFlagShutterOn = 16;   // lines 3 and 1 on before the scan
inline constexpr int32_t kFlagCounter = 32;     // "I -1" first
inline constexpr int32_t kFlagAttenuator = 64;  // lines 3 and 4 on before the scan

// Builds the line: "I -1", gate on and lead wait, shutter or attenuator on,
// the scan command, shutter off, trail wait and gate off, rewind. ier is 0,
// or code 32 when the line fills the whole buffer.
void build_flag_line(std::string_view scan, int32_t flags, int32_t circle, float delta,
                     std::span<char> line, int32_t &ier);

// The lead and trail delays in milliseconds, and the host's add-time.
void get_delays(int32_t &lead, int32_t &trail);
void set_delays(int32_t lead, int32_t trail);
void get_add_time(int32_t &value);
void set_add_time(int32_t value);

}  // namespace gonioctl
