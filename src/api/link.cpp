// SPDX-License-Identifier: LGPL-2.1-or-later
// Entry points of the link: error texts, port, open and close, identity,
// input flush and poll, reset, callbacks and the key wait.
#include "ops/link.h"

#include "api/adapter.h"
#include "base/callbacks.h"
#include "base/errors.h"
#include "gonioctl.h"
#include "ops/key_wait.h"
#include "ops/reset.h"
#include "ops/settle.h"
#include "protocol/line.h"

namespace gc = gonioctl;
using gc::Out;

extern "C" {

GC_API int32_t gcget_error_text(int32_t value, char *text) {
    gc::status_text(value, Out<char, gc::kErrorTextLen>(text));
    return 0;
}

GC_API int32_t gcsetport(int32_t port, int32_t *ier) {
    gc::set_port(port, Out(ier));
    return 0;
}

GC_API int32_t gcopen(int32_t *ier) {
    gc::open_link(Out(ier));
    return 0;
}

GC_API int32_t gcclose(int32_t *ier) {
    gc::close_link(Out(ier));
    return 0;
}

GC_API int32_t gc_is_open(void) {
    return gc::link_open() ? 1 : 0;
}

GC_API int32_t gcset_goniometer(const int32_t *type) {
    // Without a type to store, the type stays and is returned as it is.
    return gc::set_goniometer_type(gc::value_or(type, gc::goniometer_type()));
}

GC_API int32_t gcget_goniometer(void) {
    return gc::goniometer_type();
}

GC_API int32_t gcget_controller_type(void) {
    return gc::controller_type();
}

GC_API int32_t gcoverride(int32_t value) {
    gc::set_override(value);
    return 0;
}

// Entry points kept for hosts that call them; they only report success.
GC_API int32_t gcsetman(int32_t *ier) {
    return gc::succeed(ier);
}

GC_API int32_t gcsetchi(const void *, int32_t *ier) {
    return gc::succeed(ier);
}

GC_API int32_t gcgetversion(const void *, int32_t *ier) {
    return gc::succeed(ier);
}

GC_API int32_t gcsetbypass(int32_t *ier) {
    return gc::succeed(ier);
}

GC_API int32_t gcresetbypass(int32_t *ier) {
    return gc::succeed(ier);
}

GC_API int32_t gcflush(void) {
    gc::flush_line();
    return 0;
}

GC_API int32_t gcpoll(int32_t *count) {
    Out<int32_t> waiting(count);
    waiting = gc::waiting_count();
    return 0;
}

GC_API int32_t gcreset(int32_t *ier) {
    gc::hard_reset(Out(ier));
    return 0;
}

GC_API int32_t gcsoftreset(int32_t *ier) {
    gc::soft_reset(Out(ier));
    return 0;
}

GC_API int32_t gc_callbacks(gc_angles_cb angles, gc_motion_cb motion, gc_shutter_cb shutter,
                            gc_attenuator_cb attenuator, gc_spare_cb spare,
                            gc_interrupt_cb interrupt, gc_idle_cb idle,
                            gc_set_interrupt_cb set_interrupt, gc_trace_cb trace) {
    gc::register_callbacks(angles, motion, shutter, attenuator, spare, interrupt, idle,
                           set_interrupt, trace);
    return 0;
}

GC_API int32_t gcwait_anykey(void) {
    gc::wait_for_key();
    return 0;
}

}  // extern "C"
