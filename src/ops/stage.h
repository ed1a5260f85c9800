// SPDX-License-Identifier: LGPL-2.1-or-later
// Detector-distance stage (controller axis 5).
#pragma once

#include <cstdint>

namespace gonioctl {

// A speed as the controller takes it for the stage and for every axis in
// manual mode: held to 0.001 .. 3600; a speed that is not a number is the
// lowest.
float clamp_speed(float speed);

// 1 when VESK$STAGE (or VESK_STAGE) declares a motorized stage; decided once.
int32_t stage_is_motorized();
// Declares the stage present (1) or absent (0) in place of the environment;
// a negative value leaves the decision to the environment again. Returns
// the setting before: 1, 0, or -1 when nothing had decided it yet.
int32_t set_stage_declared(int32_t present);

// Stage entry points: while the link is closed or no stage is declared they
// send nothing (read_distance then reports -1, the others 0).
void read_distance(float &distance, int32_t &ier);
void drive_stage(float distance, float speed, int32_t &ier);
void read_stage_limits(float &low, float &high, int32_t &ier);
void set_stage_limits(float low, float high, int32_t &ier);
void update_distance(float distance, float &reported, int32_t &ier);

}  // namespace gonioctl
