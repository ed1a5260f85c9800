// SPDX-License-Identifier: LGPL-2.1-or-later
// The lattice, the circle conventions and the orientation matrix.
//
// Frames (Busing and Levy, Acta Cryst. 22 (1967) 457): the crystal's
// Cartesian frame, where B * (h k l) lives; the phi frame, fixed to the phi
// circle, where UB * (h k l) lives; and the laboratory, z along the omega
// axis, the beam along +y, 2-theta turning the diffracted beam towards +x.
// Angles (h k l) meet the diffraction condition when
//   Z(omega - 2theta/2) * Y(chi) * Z(phi) * UB * (h k l) = (2 sin(theta) / lambda, 0, 0),
// so bisecting is omega = 2-theta / 2.
#include "ops/lattice.h"

#include <cmath>
#include <limits>

#include "base/errors.h"
#include "base/session.h"

namespace gonioctl {

namespace {

// Two directions closer than this (sine of their angle) define no plane.
constexpr double kParallel = 1e-6;

double angle_between(const Vec3 &a, const Vec3 &b) {
    return std::atan2(norm(cross(a, b)), dot(a, b)) / kDegree;
}

// Orthonormal frame of a pair: the first along a, the third normal to both.
// False when the two are parallel.
bool pair_frame(const Vec3 &a, const Vec3 &b, Mat3 &frame) {
    const Vec3 n = cross(a, b);
    const double na = norm(a), nn = norm(n);
    if (!(nn > kParallel * na * norm(b))) return false;
    const Vec3 t1 = scaled(a, 1.0 / na);
    const Vec3 t3 = scaled(n, 1.0 / nn);
    frame = columns(t1, cross(t3, t1), t3);
    return true;
}

Vec3 hkl_of(const gcx_reflection &r) {
    return {r.hkl[0], r.hkl[1], r.hkl[2]};
}

// The measured diffraction vector of a reflection in the phi frame.
Vec3 measured_vector(const gcx_orientation &o, const gcx_reflection &r) {
    double angles[4];
    convention_angles(o, r.angles, g_session.controller.gonio_type, angles);
    return phi_frame_vector(angles, r.wavelength);
}

// A matrix far enough from singular to be inverted (relative to its size).
bool invertible(const Mat3 &m) {
    const double scale = norm(m[0]) * norm(m[1]) * norm(m[2]);
    return std::fabs(determinant(m)) > 1e-9 * scale;
}

void store_ub(gcx_orientation &o, const Mat3 &ub) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) o.ub[3 * i + j] = ub[i][j];
    o.state |= GCX_ORIENTATION_UB;
}

}  // namespace

int32_t lattice_b(const double cell[6], Mat3 &b) {
    if (!all_finite(cell, 6)) return GC_OS_INVALID_PARAMETER;
    const double a = cell[0], bl = cell[1], c = cell[2];
    if (!(a > 0.0 && bl > 0.0 && c > 0.0)) return GC_OS_INVALID_PARAMETER;
    for (int k = 3; k < 6; ++k)
        if (!(cell[k] > 0.0 && cell[k] < 180.0)) return GC_OS_INVALID_PARAMETER;
    const double ca = std::cos(cell[3] * kDegree), cb = std::cos(cell[4] * kDegree),
                 cg = std::cos(cell[5] * kDegree);
    const double sa = std::sin(cell[3] * kDegree), sb = std::sin(cell[4] * kDegree),
                 sg = std::sin(cell[5] * kDegree);
    // The metric's determinant over (abc)^2: above 0 exactly when the three
    // angles close a cell.
    const double d = 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg;
    if (!(d > 1e-12)) return GC_OS_INVALID_PARAMETER;
    const double volume = a * bl * c * std::sqrt(d);
    const double as = bl * c * sa / volume, bs = a * c * sb / volume, cs = a * bl * sg / volume;
    const double cos_beta_s = (ca * cg - cb) / (sa * sg);
    const double cos_gamma_s = (ca * cb - cg) / (sa * sb);
    const double sin_beta_s = std::sqrt(std::fmax(0.0, 1.0 - cos_beta_s * cos_beta_s));
    const double sin_gamma_s = std::sqrt(std::fmax(0.0, 1.0 - cos_gamma_s * cos_gamma_s));
    b = {{{as, bs * cos_gamma_s, cs * cos_beta_s},
          {0.0, bs * sin_gamma_s, -cs * sin_beta_s * ca},
          {0.0, 0.0, 1.0 / c}}};
    return 0;
}

void cell_of(const Mat3 &ub, double cell[6]) {
    const Mat3 g = inverse(times(transposed(ub), ub));  // the direct metric
    const double a = std::sqrt(g[0][0]), b = std::sqrt(g[1][1]), c = std::sqrt(g[2][2]);
    cell[0] = a;
    cell[1] = b;
    cell[2] = c;
    cell[3] = std::acos(g[1][2] / (b * c)) / kDegree;
    cell[4] = std::acos(g[0][2] / (a * c)) / kDegree;
    cell[5] = std::acos(g[0][1] / (a * b)) / kDegree;
}

Mat3 b_matrix(const gcx_orientation &o) {
    return {{{o.b[0], o.b[1], o.b[2]}, {o.b[3], o.b[4], o.b[5]}, {o.b[6], o.b[7], o.b[8]}}};
}

Mat3 ub_matrix(const gcx_orientation &o) {
    return {
        {{o.ub[0], o.ub[1], o.ub[2]}, {o.ub[3], o.ub[4], o.ub[5]}, {o.ub[6], o.ub[7], o.ub[8]}}};
}

bool has_lattice(const gcx_orientation &o) {
    return (o.state & GCX_ORIENTATION_LATTICE) != 0;
}

bool has_ub(const gcx_orientation &o) {
    return (o.state & GCX_ORIENTATION_UB) != 0;
}

int32_t check_record(const gcx_orientation &o) {
    return o.version == GCX_ORIENTATION_VERSION ? 0 : GC_OS_INVALID_PARAMETER;
}

double reading_of(const gcx_orientation &o, int32_t k, double angle) {
    return o.zero[k] + o.sense[k] * angle;
}

double convention_of(const gcx_orientation &o, int32_t k, double reading) {
    return o.sense[k] * (reading - o.zero[k]);
}

void convention_angles(const gcx_orientation &o, const float readings[4], int32_t type,
                       double angles[4]) {
    for (int32_t k = 0; k < 4; ++k) angles[k] = convention_of(o, k, readings[k]);
    if (type != 3) angles[kChi] = convention_of(o, kChi, o.fixed_chi);
}

Vec3 phi_frame_vector(const double angles[4], double wavelength) {
    const double theta = angles[0] / 2.0;
    const double q = 2.0 * std::sin(theta * kDegree) / wavelength;
    const Mat3 r =
        times(times(z_rotation(angles[1] - theta), y_rotation(angles[3])), z_rotation(angles[2]));
    // The transpose takes (q, 0, 0) back to the phi frame: q times the first row.
    return scaled(r[0], q);
}

void init_orientation(gcx_orientation &o) {
    o = gcx_orientation{};
    o.version = GCX_ORIENTATION_VERSION;
    for (int32_t &s : o.sense) s = 1;
}

int32_t set_lattice(gcx_orientation &o, const double cell[6]) {
    Mat3 b{};
    if (check_record(o) != 0 || lattice_b(cell, b) != 0) return GC_OS_INVALID_PARAMETER;
    for (int i = 0; i < 6; ++i) o.cell[i] = cell[i];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) o.b[3 * i + j] = b[i][j];
    o.state = GCX_ORIENTATION_LATTICE;
    return 0;
}

int32_t set_wavelength(gcx_orientation &o, double wavelength) {
    if (check_record(o) != 0 || !std::isfinite(wavelength) || !(wavelength > 0.0))
        return GC_OS_INVALID_PARAMETER;
    o.wavelength = wavelength;
    return 0;
}

int32_t set_conventions(gcx_orientation &o, const int32_t *sense, const double *zero,
                        double fixed_chi) {
    if (check_record(o) != 0 || !std::isfinite(fixed_chi)) return GC_OS_INVALID_PARAMETER;
    for (int32_t k = 0; k < 4; ++k) {
        if (sense != nullptr && sense[k] != 1 && sense[k] != -1) return GC_OS_INVALID_PARAMETER;
        if (zero != nullptr && !std::isfinite(zero[k])) return GC_OS_INVALID_PARAMETER;
    }
    for (int32_t k = 0; k < 4; ++k) {
        o.sense[k] = sense != nullptr ? sense[k] : 1;
        o.zero[k] = zero != nullptr ? zero[k] : 0.0;
    }
    o.fixed_chi = fixed_chi;
    o.state &= ~GCX_ORIENTATION_UB;
    return 0;
}

int32_t set_ub(gcx_orientation &o, const double ub[9]) {
    if (check_record(o) != 0 || !all_finite(ub, 9)) return GC_OS_INVALID_PARAMETER;
    const Mat3 m{{{ub[0], ub[1], ub[2]}, {ub[3], ub[4], ub[5]}, {ub[6], ub[7], ub[8]}}};
    if (!invertible(m)) return GC_OS_INVALID_PARAMETER;
    store_ub(o, m);
    return 0;
}

int32_t d_spacing(const gcx_orientation &o, const double hkl[3], double &d, double &two_theta) {
    d = two_theta = std::numeric_limits<double>::quiet_NaN();
    if (check_record(o) != 0 || !all_finite(hkl, 3)) return GC_OS_INVALID_PARAMETER;
    if (hkl[0] == 0.0 && hkl[1] == 0.0 && hkl[2] == 0.0) return GC_OS_INVALID_PARAMETER;
    if (!has_lattice(o)) return raise_error(GCX_ERR_NOT_ORIENTED);
    d = 1.0 / norm(times(b_matrix(o), Vec3{hkl[0], hkl[1], hkl[2]}));
    if (!(o.wavelength > 0.0)) return 0;
    const double sin_theta = o.wavelength / (2.0 * d);
    if (!(sin_theta <= 1.0)) return raise_error(GCX_ERR_UNREACHABLE);
    two_theta = 2.0 * std::asin(sin_theta) / kDegree;
    return 0;
}

int32_t check_reflection(const gcx_reflection &r) {
    if (!all_finite(r.hkl, 3) || !std::isfinite(r.wavelength) || !(r.wavelength > 0.0))
        return GC_OS_INVALID_PARAMETER;
    for (const float a : r.angles)
        if (!std::isfinite(a)) return GC_OS_INVALID_PARAMETER;
    if (r.hkl[0] == 0.0 && r.hkl[1] == 0.0 && r.hkl[2] == 0.0) return GC_OS_INVALID_PARAMETER;
    // 2-theta of 0 (or a whole turn) puts no direction on the reflection.
    if (std::sin(r.angles[0] * kDegree / 2.0) == 0.0) return GC_OS_INVALID_PARAMETER;
    return 0;
}

int32_t orient_from_two(gcx_orientation &o, const gcx_reflection &r0, const gcx_reflection &r1) {
    if (check_record(o) != 0 || check_reflection(r0) != 0 || check_reflection(r1) != 0)
        return GC_OS_INVALID_PARAMETER;
    if (!has_lattice(o)) return raise_error(GCX_ERR_NOT_ORIENTED);
    const Mat3 b = b_matrix(o);
    Mat3 lattice{}, measured{};
    if (!pair_frame(times(b, hkl_of(r0)), times(b, hkl_of(r1)), lattice) ||
        !pair_frame(measured_vector(o, r0), measured_vector(o, r1), measured))
        return raise_error(GCX_ERR_BAD_REFLECTIONS);
    store_ub(o, times(times(measured, transposed(lattice)), b));
    return 0;
}

int32_t orientation_check(const gcx_orientation &o, const gcx_reflection &r0,
                          const gcx_reflection &r1, double &measured, double &lattice) {
    if (check_record(o) != 0 || check_reflection(r0) != 0 || check_reflection(r1) != 0)
        return GC_OS_INVALID_PARAMETER;
    if (!has_lattice(o)) return raise_error(GCX_ERR_NOT_ORIENTED);
    const Mat3 b = b_matrix(o);
    measured = angle_between(measured_vector(o, r0), measured_vector(o, r1));
    lattice = angle_between(times(b, hkl_of(r0)), times(b, hkl_of(r1)));
    if (std::fabs(measured - lattice) > kOrientationCheckTolerance)
        return raise_error(GCX_ERR_MISMATCH);
    return 0;
}

int32_t refine_orientation(gcx_orientation &o, const gcx_reflection *r, int32_t n, double &residual,
                           double cell[6]) {
    if (check_record(o) != 0 || n < 3) return GC_OS_INVALID_PARAMETER;
    for (int32_t i = 0; i < n; ++i)
        if (const int32_t s = check_reflection(r[i]); s != 0) return s;
    // Minimises sum w |UB h - u|^2 with w = 1 / |u|^2: every reflection
    // counts by the relative size of its misfit, whatever its resolution.
    // UB = (sum w u h^T) (sum w h h^T)^-1.
    Mat3 uh{}, hh{};
    for (int32_t i = 0; i < n; ++i) {
        const Vec3 h = hkl_of(r[i]);
        const Vec3 u = measured_vector(o, r[i]);
        const double w = 1.0 / dot(u, u);
        for (int a = 0; a < 3; ++a)
            for (int c = 0; c < 3; ++c) {
                uh[a][c] += w * u[a] * h[c];
                hh[a][c] += w * h[a] * h[c];
            }
    }
    // (h k l) all in one plane leave the normal equations singular.
    if (!invertible(hh)) return raise_error(GCX_ERR_BAD_REFLECTIONS);
    const Mat3 ub = times(uh, inverse(hh));
    if (!invertible(ub)) return raise_error(GCX_ERR_BAD_REFLECTIONS);
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const Vec3 u = measured_vector(o, r[i]);
        const Vec3 misfit = minus(times(ub, hkl_of(r[i])), u);
        sum += dot(misfit, misfit) / dot(u, u);
    }
    residual = std::sqrt(sum / n);
    cell_of(ub, cell);
    store_ub(o, ub);
    return 0;
}

}  // namespace gonioctl
