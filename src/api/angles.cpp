// SPDX-License-Identifier: LGPL-2.1-or-later
// Entry points of the angles: read-out, stored set, need-update flag,
// status words, update and reference read.
#include "ops/angles.h"

#include "api/adapter.h"
#include "gonioctl.h"
#include "ops/update.h"

namespace gc = gonioctl;
using gc::Out;

extern "C" {

GC_API int32_t gcreada(float *angles, int32_t *ier) {
    gc::read_angles(Out<float, 4>(angles), Out(ier));
    return 0;
}

GC_API int32_t gcgetangles(float *angles) {
    gc::copy_stored_angles(Out<float, 4>(angles));
    return 0;
}

GC_API int32_t gc_needupdate(int32_t *flag) {
    gc::get_need_update(Out(flag));
    return 0;
}

GC_API int32_t gcset_needupdate(int32_t flag) {
    gc::host_sets_need_update(flag);
    return 0;
}

// Nothing is asked of the controller: the status is always 0.
GC_API int32_t gcgetstatus(void *, void *, int32_t *ier) {
    return gc::succeed(ier);
}

GC_API int32_t gcsysstatus(int32_t *words, int32_t *ier) {
    gc::clear_status_words(Out<int32_t, 11>(words));
    return gc::succeed(ier);
}

GC_API int32_t gcupdate(const float *requested, float *reported, int32_t *ier) {
    Out<int32_t> status(ier);
    if (gc::missing(status, requested)) return 0;
    gc::update_angles(requested, Out<float, 4>(reported), status);
    return 0;
}

GC_API int32_t gcreadref(int32_t *first, int32_t *second, int32_t *ier) {
    gc::read_reference(Out(first), Out(second), Out(ier));
    return 0;
}

}  // extern "C"
