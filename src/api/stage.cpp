// SPDX-License-Identifier: LGPL-2.1-or-later
// Entry points of the detector-distance stage.
#include "ops/stage.h"

#include "api/adapter.h"
#include "gonioctl.h"

namespace gc = gonioctl;
using gc::Out;

extern "C" {

GC_API int32_t gc_stage_is_motorized(void) {
    // The value is stage_is_motorized's own, returned to the host unchanged.
    return gc::stage_is_motorized();
}

GC_API int32_t gcgetdistance(float *distance, int32_t *ier) {
    gc::read_distance(Out(distance), Out(ier));
    return 0;
}

GC_API int32_t gcsetdistance(float distance, float speed, int32_t *ier) {
    // distance and speed are forwarded unchecked to drive_stage.
    gc::drive_stage(distance, speed, Out(ier));
    return 0;
}

GC_API int32_t gcgetdistlimits(float *low, float *high, int32_t *ier) {
    gc::read_stage_limits(Out(low), Out(high), Out(ier));
    return 0;
}

GC_API int32_t gcsetdistlimits(float low, float high, int32_t *ier) {
    // The limits pass unchanged to set_stage_limits, which writes the status.
    gc::set_stage_limits(low, high, Out(ier));
    return 0;
}

GC_API int32_t gcupdate_dist(float distance, float *reported, int32_t *ier) {
    // reported is filled by update_distance alongside the status.
    gc::update_distance(distance, Out(reported), Out(ier));
    return 0;
}

}  // extern "C"
