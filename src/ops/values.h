// SPDX-License-Identifier: LGPL-2.1-or-later
// The fields that carry host values to the controller, and the rules a value
// must meet to reach it as the number meant: one place for the operations,
// which refuse what their fields cannot hold, and for clients, which check a
// value before they pass it (gcx_check_value, gcx_check_drive).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace gonioctl {

// A fixed-width field of a command: Fw.d, or Iw when d is 0.
struct Field {
    int32_t w;
    int32_t d;
};

inline constexpr Field kSpeedField{10, 5};          // speed of a circle, deg/s
inline constexpr Field kReadingsField{6, 0};        // readings of the counting command
inline constexpr Field kCountTimeField{10, 3};      // seconds per reading
inline constexpr Field kGeneratorField{5, 0};       // kV, mA
inline constexpr Field kSequenceTimeField{9, 0};    // ms of the timed detector sequences
inline constexpr Field kShutterDelayField{6, 0};    // ms before a delayed shutter command
inline constexpr Field kDriveDelayField{5, 0};      // ms of the drive line's lead and trail waits
inline constexpr Field kHomingSpeedField{6, 1};     // homing speed
inline constexpr Field kStagePositionField{8, 2};   // stage position and limits, tenfold
inline constexpr Field kStageUpdateField{9, 3};     // stage position told the controller, tenfold
inline constexpr Field kLimitField{8, 3};           // limit bounds, degrees
inline constexpr Field kEncoderField{8, 4};         // encoder value, degrees
inline constexpr Field kMoveField{8, 3};            // distance of a move, types 2 and 3
inline constexpr Field kFineMoveField{9, 4};        // distance of a move, type 4

// The field a move's distance is written in on a goniometer type.
inline constexpr Field move_field(int32_t type) {
    return type == 4 ? kFineMoveField : kMoveField;
}

// Lowest homing speed: its field would read 0.0 below it.
inline constexpr float kLowestHomingSpeed = 0.05f;
// Range of speeds the controller takes for the stage and in manual mode.
inline constexpr float kLowestAxisSpeed = 0.001f;
inline constexpr float kHighestAxisSpeed = 3600.0f;
// Range of the two manual-mode parameters.
inline constexpr int32_t kLowestManualParameter = 1;
inline constexpr int32_t kHighestManualParameter = 32767;
// The stage counts in units ten times finer than the host's.
inline constexpr float kStageScale = 10.0f;
// The largest angle, either way, that a host may give as a target or an
// update: ten turns. Anything farther is no angle a host means (a single
// precision 1e38 reduced into one turn reads as 128 degrees).
inline constexpr double kAngleBound = 3600.0;

// True when v can be written into the field (not a row of '*').
bool fits(double v, Field field);

// Checks one value by the rule of its kind (GCX_VALUE_...). Returns 0, or
// GC_OS_INVALID_PARAMETER with a short phrase in why ("must be above 0"),
// NUL-terminated; why is empty for a good value.
int32_t check_value(int32_t what, double value, std::span<char> why);

// Checks the values of a drive request as it would send them, from the
// stored angles; argument names the failed value (1..4 a target, 11..14 a
// speed, 20 the readings, 21 the count time), 0 when all are good.
int32_t check_drive(const float angles[4], int32_t nreadings, float cvalue,
                    const float speeds[4], int32_t mode, int32_t flags, int32_t &argument,
                    std::span<char> why);

// True when an angle the host gives is one to act on: finite and within
// kAngleBound either way.
bool angle_acceptable(double angle);

// The name of a circle or axis (GC_CIRCLE_2THETA .. GC_AXIS_STAGE) as clients
// show and take it; empty for any other number.
std::string_view circle_name(int32_t axis);
// The name of the value check_drive's argument number stands for ("omega
// speed"), NUL-terminated in text; returns the length of the whole name.
int32_t argument_name(int32_t argument, std::span<char> text);

}  // namespace gonioctl
