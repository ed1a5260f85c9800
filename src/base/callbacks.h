// SPDX-License-Identifier: LGPL-2.1-or-later
// The nine host callback slots. Every call goes through one guarded helper
// per slot: an empty slot is skipped, and an empty interrupt or idle slot
// answers 0.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/session.h"

namespace gonioctl {

void notify_angles(const float *angles);
void notify_motion(int32_t mask);
void notify_shutter(int32_t state);
void notify_attenuator(int32_t state);
int32_t ask_interrupt();
int32_t ask_idle();
void set_interrupt(int32_t state);
void notify_trace(std::string_view text);

// Fills the nine slots (a null argument empties its slot).
void register_callbacks(gc_angles_cb angles, gc_motion_cb motion, gc_shutter_cb shutter,
                        gc_attenuator_cb attenuator, gc_spare_cb spare, gc_interrupt_cb interrupt,
                        gc_idle_cb idle, gc_set_interrupt_cb set_interrupt, gc_trace_cb trace);

}  // namespace gonioctl
