// SPDX-License-Identifier: LGPL-2.1-or-later
// Entry points of reciprocal space (gcx_): the orientation record, angles
// for (h k l) and (h k l) for angles. Pure calculations on the host's record.
#include "ops/reciprocal.h"

#include <cmath>
#include <limits>

#include "api/adapter.h"
#include "base/session.h"
#include "base/text.h"
#include "gonioctl.h"
#include "ops/lattice.h"

namespace gc = gonioctl;
using gc::Out;

namespace {

// Outputs are preset to this NaN, so a missing input, or a calculation that never writes them,
// leaves NaN rather than a stale number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Where the circles stand: the host's readings, or the stored angle set.
const float *standing(const float *from) {
    // A null from falls back to the controller's stored angle set. Results then depend on the last
    // angles stored in the session.
    return from != nullptr ? from : gc::g_session.controller.angles;
}

// The host's mode, or bisecting.
gcx_mode mode_or_bisecting(const gcx_mode *mode) {
    // A null mode means bisecting, with the integer, the double and all three vector entries at
    // zero.
    return mode != nullptr ? *mode : gcx_mode{GCX_MODE_BISECTING, 0, 0.0, {0.0, 0.0, 0.0}};
}

}  // namespace

extern "C" {

GC_API int32_t gcx_orientation_init(gcx_orientation *orientation, int32_t *ier) {
    Out<int32_t> status(ier);
    // The record is required. init_orientation fills it, and the status is then set to 0 because
    // init reports nothing.
    if (gc::missing(status, orientation)) return 0;
    gc::init_orientation(*orientation);
    status = 0;
    return 0;
}

GC_API int32_t gcx_orientation_set_lattice(gcx_orientation *orientation, const double *cell,
                                           int32_t *ier) {
    Out<int32_t> status(ier);
    if (gc::missing(status, orientation, cell)) return 0;
    // Both the record and the cell array are required. The status is whatever set_lattice returns.
    status = gc::set_lattice(*orientation, cell);
    return 0;
}

GC_API int32_t gcx_orientation_set_wavelength(gcx_orientation *orientation, double wavelength,
                                              int32_t *ier) {
    Out<int32_t> status(ier);
    if (gc::missing(status, orientation)) return 0;
    status = gc::set_wavelength(*orientation, wavelength);
    return 0;
}

GC_API int32_t gcx_orientation_set_conventions(gcx_orientation *orientation, const int32_t *sense,
                                               const double *zero, double fixed_chi, int32_t *ier) {
    Out<int32_t> status(ier);
    if (gc::missing(status, orientation)) return 0;
    // sense and zero are passed through even when null. Only the record itself is checked here.
    status = gc::set_conventions(*orientation, sense, zero, fixed_chi);
    return 0;
}

GC_API int32_t gcx_orientation_set_ub(gcx_orientation *orientation, const double *ub,
                                      int32_t *ier) {
    Out<int32_t> status(ier);
    if (gc::missing(status, orientation, ub)) return 0;
    // Both the record and ub are required. set_ub's result becomes the status.
    status = gc::set_ub(*orientation, ub);
    return 0;
}

GC_API int32_t gcx_d_spacing(const gcx_orientation *orientation, const double *hkl, double *d,
                             double *two_theta, int32_t *ier) {
    Out<int32_t> status(ier);
    Out<double> spacing(d), angle(two_theta);
    // Both outputs are NaN before the null check, so a missing record or hkl leaves them NaN.
    spacing = kNaN;
    angle = kNaN;
    if (gc::missing(status, orientation, hkl)) return 0;
    status = gc::d_spacing(*orientation, hkl, spacing, angle);
    return 0;
}

GC_API int32_t gcx_orientation_from_two(gcx_orientation *orientation, const gcx_reflection *first,
                                        const gcx_reflection *second, int32_t *ier) {
    Out<int32_t> status(ier);
    if (gc::missing(status, orientation, first, second)) return 0;
    // Both reflections and the record are required. orient_from_two rewrites the record and
    // decides the status.
    status = gc::orient_from_two(*orientation, *first, *second);
    return 0;
}

GC_API int32_t gcx_orientation_check(const gcx_orientation *orientation,
                                     const gcx_reflection *first, const gcx_reflection *second,
                                     double *measured, double *lattice, int32_t *ier) {
    Out<int32_t> status(ier);
    Out<double> m(measured), l(lattice);
    // measured and lattice start as NaN, so any early exit reports no comparison.
    m = kNaN;
    l = kNaN;
    if (gc::missing(status, orientation, first, second)) return 0;
    status = gc::orientation_check(*orientation, *first, *second, m, l);
    return 0;
}

GC_API int32_t gcx_orientation_refine(gcx_orientation *orientation,
                                      const gcx_reflection *reflections, int32_t count,
                                      double *residual, double *cell, int32_t *ier) {
    Out<int32_t> status(ier);
    Out<double> r(residual);
    // Only the residual is preset to NaN; the cell array is left to refine_orientation.
    Out<double, 6> c(cell);
    r = kNaN;
    // count is not checked here but passed on to refine_orientation as given.
    if (gc::missing(status, orientation, reflections)) return 0;
    status = gc::refine_orientation(*orientation, reflections, count, r, c);
    return 0;
}

GC_API int32_t gcx_angles_for_hkl(const gcx_orientation *orientation, const double *hkl,
                                  const gcx_mode *mode, const float *from,
                                  gcx_candidate *candidates, int32_t capacity, int32_t *count,
                                  int32_t *chosen, int32_t *ier) {
    Out<int32_t> status(ier);
    Out<int32_t> n(count), pick(chosen);
    // count 0 and chosen -1 are written first, so an early return reads as "no candidates, none
    // chosen".
    n = 0;
    pick = -1;
    if (gc::missing(status, orientation, hkl)) return 0;
    // The results land in a local buffer of GCX_MAX_CANDIDATES entries, so the host's capacity
    // never limits the search.
    gcx_candidate found[GCX_MAX_CANDIDATES];
    int32_t total = 0, best = -1;
    status = gc::angles_for_hkl(*orientation, hkl, mode_or_bisecting(mode), standing(from), found,
                                total, best);
    // At most capacity candidates are copied, yet count and chosen refer to the full list. With
    // total 4, capacity 2 and best 3, the host gets 2 entries, count 4 and chosen 3.
    for (int32_t i = 0; i < total && candidates != nullptr && i < capacity; ++i)
        candidates[i] = found[i];
    n = total;
    pick = best;
    return 0;
}

GC_API int32_t gcx_candidate_refusal(const gcx_candidate *candidate, int32_t index, char *text,
                                     int32_t len) {
    // A null candidate writes an empty string and returns put_c_text's result.
    if (candidate == nullptr) return gc::put_c_text("", gc::text_buffer(text, len));
    return gc::candidate_refusal(*candidate, index, gc::text_buffer(text, len));
}

GC_API int32_t gcx_hkl_for_angles(const gcx_orientation *orientation, const float *angles,
                                  const double *ref, double *hkl, double *psi, int32_t *ier) {
    Out<int32_t> status(ier);
    Out<double, 3> h(hkl);
    Out<double> p(psi);
    // Only psi is preset to NaN. ref may be null and is passed on unchecked.
    p = kNaN;
    if (gc::missing(status, orientation, angles)) return 0;
    status = gc::hkl_for_angles(*orientation, angles, ref, h, p);
    return 0;
}

GC_API int32_t gcx_check_hkl_line(const gcx_orientation *orientation, const double *start,
                                  const double *end, int32_t intervals, const gcx_mode *mode,
                                  const float *from, float *path, int32_t capacity,
                                  int32_t *first_bad, int32_t *ier) {
    Out<int32_t> status(ier);
    Out<int32_t> bad(first_bad);
    // first_bad is set to 0 before any check.
    bad = 0;
    if (gc::missing(status, orientation, start, end)) return 0;
    // path is read as capacity points of four floats each, so capacity 3 gives a span of 12
    // floats. A null path or capacity <= 0 gives an empty span.
    const std::span<float> points =
        path != nullptr && capacity > 0
            ? std::span<float>(path, 4 * static_cast<std::size_t>(capacity))
            : std::span<float>();
    status = gc::check_hkl_line(*orientation, start, end, intervals, mode_or_bisecting(mode),
                                standing(from), points, bad);
    return 0;
}

GC_API int32_t gcx_reached_target(const gcx_orientation *orientation, const double *hkl,
                                  const float *target, const float *from, float *reached,
                                  double *reached_hkl, double *error, int32_t *ier) {
    Out<int32_t> status(ier);
    Out<float, 4> angles(reached);
    Out<double, 3> h(reached_hkl);
    Out<double> e(error);
    // error starts as NaN. The reached angles and hkl are left to reached_target.
    e = kNaN;
    if (gc::missing(status, orientation, hkl, target)) return 0;
    // A null from again means the stored angle set, through standing.
    status = gc::reached_target(*orientation, hkl, target, standing(from), angles, h, e);
    return 0;
}

}  // extern "C"
