// SPDX-License-Identifier: LGPL-2.1-or-later
// The nine host callback slots: their guarded callers and their registration.
#include "base/callbacks.h"

#include "base/session.h"
#include "base/trace.h"

namespace gonioctl {

// Each helper checks its slot first, so an empty slot is skipped without a call.
void notify_angles(const float *angles) {
    if (g_session.callbacks.angles != nullptr) g_session.callbacks.angles(angles);
}

void notify_motion(int32_t mask) {
    // The callback receives the address of the local copy of mask, which is valid only during the
    // call.
    if (g_session.callbacks.motion != nullptr) g_session.callbacks.motion(&mask);
}

void notify_shutter(int32_t state) {
    if (g_session.callbacks.shutter != nullptr) g_session.callbacks.shutter(&state);
}

void notify_attenuator(int32_t state) {
    if (g_session.callbacks.attenuator != nullptr) g_session.callbacks.attenuator(&state);
}

int32_t ask_interrupt() {
    // An empty interrupt slot answers 0.
    return g_session.callbacks.interrupt != nullptr ? g_session.callbacks.interrupt() : 0;
}

int32_t ask_idle() {
    return g_session.callbacks.idle != nullptr ? g_session.callbacks.idle() : 0;
}

void set_interrupt(int32_t state) {
    if (g_session.callbacks.set_interrupt != nullptr) g_session.callbacks.set_interrupt(&state);
}

void notify_trace(std::string_view text) {
    // The text goes out as a pointer plus an explicit length, since a string_view's data need not
    // end in a terminator.
    if (g_session.callbacks.trace != nullptr)
        g_session.callbacks.trace(text.data(), static_cast<int32_t>(text.size()));
}

void register_callbacks(gc_angles_cb angles, gc_motion_cb motion, gc_shutter_cb shutter,
                        gc_attenuator_cb attenuator, gc_spare_cb spare, gc_interrupt_cb interrupt,
                        gc_idle_cb idle, gc_set_interrupt_cb set_interrupt_cb, gc_trace_cb trace) {
    // All nine slots are replaced at once, so a null argument empties its slot. spare is stored,
    // but no helper in this file calls it.
    g_session.callbacks = CallbackSlots{angles,    motion, shutter,          attenuator, spare,
                                        interrupt, idle,   set_interrupt_cb, trace};
    // The trace runs after the slots are filled, so a newly given trace slot receives this line.
    if (tracing(7)) notify_trace("GC_CALLBACKS: ...");
}

}  // namespace gonioctl
