// Entry points of the link: error texts, port, open and close, identity,
// input flush and poll, reset, callbacks and the key wait.
#include "ops/link.h"

#include "api/adapter.h"
#include "base/callbacks.h"
#include "base/errors.h"
#include "gonioctl.h"
#include "ops/key_wait.h"
#include "ops/reset.h"
#include "protocol/line.h"

namespace gc = gonioctl;
using gc::Out;

extern "C" {

GC_API int32_t gcget_error_text(int32_t value, char *text) {
    gc::gcget_error_text(value, Out<char, 128>(text));
    return 0;
}

GC_API int32_t gcsetport(int32_t port, int32_t *ier) {
    gc::gcsetport(port, Out(ier));
    return 0;
}

GC_API int32_t gcopen(int32_t *ier) {
    gc::gcopen(Out(ier));
    return 0;
}

GC_API int32_t gcclose(int32_t *ier) {
    gc::gcclose(Out(ier));
    return 0;
}

GC_API int32_t gc_is_open(void) {
    return gc::gc_is_open();
}

GC_API int32_t gcset_goniometer(const int32_t *type) {
    // Without a type to store, the type stays and is returned as it is.
    return gc::gcset_goniometer(gc::value_or(type, gc::gcget_goniometer()));
}

GC_API int32_t gcget_goniometer(void) {
    return gc::gcget_goniometer();
}

GC_API int32_t gcget_controller_type(void) {
    return gc::gcget_controller_type();
}

GC_API int32_t gcoverride(int32_t value) {
    gc::gcoverride(value);
    return 0;
}

// Entry points kept for hosts that call them; they only report success.
GC_API int32_t gcsetman(int32_t *ier) {
    Out<int32_t> status(ier);
    status = 0;
    return 0;
}

GC_API int32_t gcsetchi(const void *, int32_t *ier) {
    Out<int32_t> status(ier);
    status = 0;
    return 0;
}

GC_API int32_t gcgetversion(const void *, int32_t *ier) {
    Out<int32_t> status(ier);
    status = 0;
    return 0;
}

GC_API int32_t gcsetbypass(int32_t *ier) {
    Out<int32_t> status(ier);
    status = 0;
    return 0;
}

GC_API int32_t gcresetbypass(int32_t *ier) {
    Out<int32_t> status(ier);
    status = 0;
    return 0;
}

GC_API int32_t gcflush(void) {
    gc::gcflush();
    return 0;
}

GC_API int32_t gcpoll(int32_t *count) {
    gc::gcpoll(Out(count));
    return 0;
}

GC_API int32_t gcreset(int32_t *ier) {
    gc::gcreset(Out(ier));
    return 0;
}

GC_API int32_t gcsoftreset(int32_t *ier) {
    gc::gcsoftreset(Out(ier));
    return 0;
}

GC_API int32_t gc_callbacks(gc_angles_cb angles, gc_motion_cb motion, gc_shutter_cb shutter,
                            gc_attenuator_cb attenuator, gc_spare_cb spare,
                            gc_interrupt_cb interrupt, gc_idle_cb idle,
                            gc_set_interrupt_cb set_interrupt, gc_trace_cb trace) {
    gc::gc_callbacks(angles, motion, shutter, attenuator, spare, interrupt, idle, set_interrupt,
                     trace);
    return 0;
}

GC_API int32_t gcwait_anykey(void) {
    gc::gcwait_anykey();
    return 0;
}

}  // extern "C"
