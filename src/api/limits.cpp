// SPDX-License-Identifier: LGPL-2.1-or-later
// Entry points of the software limits and the collision check.
#include "ops/limits.h"

#include "api/adapter.h"
#include "gonioctl.h"
#include "ops/collision.h"

namespace gc = gonioctl;
using gc::Out;

extern "C" {

GC_API int32_t gcgetlimits(float *low, float *high) {
    gc::get_limits(Out<float, 5>(low), Out<float, 5>(high));
    return 0;
}

// Both arrays are required: without them nothing is stored or sent.
GC_API int32_t gcsetlimits(const float *low, const float *high) {
    if (gc::present(low, high)) gc::set_limits(low, high);
    return 0;
}

GC_API int32_t gcgetfulllimits(float *low, float *high) {
    gc::get_full_limits(Out<float, 5>(low), Out<float, 5>(high));
    return 0;
}

GC_API int32_t gcchklimits(const float *angles, int32_t selector, int32_t *ier) {
    Out<int32_t> status(ier);
    if (gc::missing(status, angles)) return 0;
    gc::check_limits(angles, selector, status);
    return 0;
}

}  // extern "C"
