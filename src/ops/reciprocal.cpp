// SPDX-License-Identifier: LGPL-2.1-or-later
// Angles for (h k l). With h = UB (h k l) in the phi frame, theta from
// sin(theta) = lambda |h| / 2 and q = 2 sin(theta) / lambda (negative with
// 2-theta), the diffraction condition reads
//   Z(w) Y(chi) Z(phi) h = (q, 0, 0),   w = omega - 2theta/2.
// That is two equations for three angles; the mode supplies the third:
//   omega held (w known): phi from the y component of Z(phi) h, chi from the
//     rest, two phi for each 2-theta; bisecting is w = 0 and w = 180;
//   phi held: chi puts the vector into the x-y plane (two ways), w turns it
//     onto x;
//   chi held: phi puts the vector into the plane chi tilts onto x-y (two
//     ways), w turns it onto x;
//   psi held: the reference fixes the whole rotation, split into w, chi, phi
//     in its two angle sets (w + 180, -chi, phi + 180 is the same rotation).
#include "ops/reciprocal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "base/errors.h"
#include "base/format.h"
#include "base/session.h"
#include "base/text.h"
#include "ops/collision.h"
#include "ops/lattice.h"
#include "ops/mat3.h"
#include "ops/route.h"
#include "ops/values.h"

namespace gonioctl {

namespace {

// Relative size below which a component counts as 0 (a free angle, a
// vector along an axis).
constexpr double kSmall = 1e-9;
// Angle sets closer than this (degrees, every circle) are one candidate.
constexpr double kSameAngle = 1e-6;
// Travels closer than this (degrees) tie when candidates are ranked.
constexpr double kTravelTie = 1e-3;
// Most points a line may have.
constexpr int32_t kMaxIntervals = 100000;

double degrees_atan2(double y, double x) {
    return std::atan2(y, x) / kDegree;
}

// Difference of two angles into (-180, 180].
double angle_difference(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d <= -180.0) d += 360.0;
    return d;
}

// One solution in the convention's angles: 2-theta, omega, phi, chi.
struct Setting {
    double a[4];
};

class Settings {
  public:
    void add(double two_theta, double omega, double phi, double chi) {
        const Setting s{{two_theta, omega, phi, chi}};
        for (int32_t i = 0; i < n_; ++i)
            if (same(s, list_[i])) return;
        if (n_ < GCX_MAX_CANDIDATES) list_[n_++] = s;
    }
    int32_t size() const { return n_; }
    const Setting &operator[](int32_t i) const { return list_[i]; }

  private:
    static bool same(const Setting &x, const Setting &y) {
        for (int32_t k = 0; k < 4; ++k)
            if (std::fabs(angle_difference(x.a[k], y.a[k])) > kSameAngle) return false;
        return true;
    }
    Setting list_[GCX_MAX_CANDIDATES];
    int32_t n_ = 0;
};

// What every solver works from: the vector, the Bragg angle of one side of
// 2-theta, and where phi and chi stand (a free angle stays there).
struct Reflection {
    Vec3 h;          // UB (h k l), phi frame
    double length;   // |h|
    double theta;    // signed: 2-theta / 2
    double q;        // signed length
    double phi_now;  // convention angles where the circles stand
    double chi_now;
};

void add_setting(Settings &out, const Reflection &r, double w, double phi, double chi) {
    out.add(2.0 * r.theta, w + r.theta, phi, chi);
}

// w known: the y component of Z(phi) h must be q sin w, and chi then turns
// (x, h_z) onto (q cos w, 0).
void solve_w(const Reflection &r, double w, Settings &out) {
    const Vec3 &h = r.h;
    const double t1 = r.q * std::cos(w * kDegree), t2 = r.q * std::sin(w * kDegree);
    const double rho = std::hypot(h[0], h[1]);
    const double small = kSmall * r.length;
    double alpha = r.phi_now;
    double phis[2];
    int32_t nphi = 0;
    if (rho <= small) {
        // Along the phi axis: phi is free and stays.
        if (std::fabs(t2) > small) return;
        phis[nphi++] = r.phi_now;
    } else {
        const double s = t2 / rho;
        if (std::fabs(s) > 1.0 + kSmall) return;
        const double a = std::asin(std::clamp(s, -1.0, 1.0)) / kDegree;
        alpha = degrees_atan2(h[1], h[0]);
        phis[nphi++] = alpha - a;
        phis[nphi++] = alpha - 180.0 + a;
    }
    for (int32_t i = 0; i < nphi; ++i) {
        const double x = rho * std::cos((alpha - phis[i]) * kDegree);
        double chi = r.chi_now;  // free when nothing is left to tilt
        if (std::hypot(x, h[2]) > small) chi = degrees_atan2(h[2], x) - (t1 < 0.0 ? 180.0 : 0.0);
        add_setting(out, r, w, phis[i], chi);
    }
}

// w that turns (v0, v1, 0) onto (q, 0, 0).
double w_onto_x(const Reflection &r, double v0, double v1) {
    return r.q > 0.0 ? degrees_atan2(v1, v0) : degrees_atan2(-v1, -v0);
}

void solve_phi(const Reflection &r, double phi, Settings &out) {
    const Vec3 v = times(z_rotation(phi), r.h);
    double chis[2];
    int32_t nchi = 0;
    if (std::hypot(v[0], v[2]) <= kSmall * r.length) {
        chis[nchi++] = r.chi_now;  // along the chi axis: chi is free
    } else {
        chis[nchi++] = degrees_atan2(v[2], v[0]);
        chis[nchi++] = chis[0] + 180.0;
    }
    for (int32_t i = 0; i < nchi; ++i) {
        const double u = std::cos(chis[i] * kDegree) * v[0] + std::sin(chis[i] * kDegree) * v[2];
        add_setting(out, r, w_onto_x(r, u, v[1]), phi, chis[i]);
    }
}

void solve_chi(const Reflection &r, double chi, Settings &out) {
    const Vec3 &h = r.h;
    const double small = kSmall * r.length;
    const double s = std::sin(chi * kDegree), c = std::cos(chi * kDegree);
    if (std::fabs(s) <= kSmall) {
        // Chi 0 or 180: phi and omega turn about one axis, so only their sum
        // is fixed; omega bisects. The vector must lie in the equator.
        if (std::fabs(h[2]) > small) return;
        Settings bisecting;
        solve_w(r, 0.0, bisecting);
        solve_w(r, 180.0, bisecting);
        for (int32_t i = 0; i < bisecting.size(); ++i) {
            const Setting &b = bisecting[i];
            if (std::fabs(angle_difference(b.a[kChi], chi)) <= kSameAngle)
                out.add(b.a[kTwoTheta], b.a[kOmega], b.a[kPhi], chi);
        }
        return;
    }
    // The z component of Y(chi) Z(phi) h is 0: rho cos(phi - alpha) sin(chi) = h_z cos(chi).
    const double rho = std::hypot(h[0], h[1]);
    double phis[2];
    int32_t nphi = 0;
    if (rho <= small) {
        if (std::fabs(h[2] * c) > small) return;
        phis[nphi++] = r.phi_now;  // along the phi axis with chi at 90: phi is free
    } else {
        const double k = h[2] * c / (rho * s);
        if (std::fabs(k) > 1.0 + kSmall) return;
        const double a = std::acos(std::clamp(k, -1.0, 1.0)) / kDegree;
        const double alpha = degrees_atan2(h[1], h[0]);
        phis[nphi++] = alpha + a;
        phis[nphi++] = alpha - a;
    }
    for (int32_t i = 0; i < nphi; ++i) {
        const Vec3 v = times(times(y_rotation(chi), z_rotation(phis[i])), h);
        add_setting(out, r, w_onto_x(r, v[0], v[1]), phis[i], chi);
    }
}

// The reference's rotation about the diffraction vector fixes the whole
// rotation R = Z(w) Y(chi) Z(phi): it takes h onto (sign q) x and the
// reference's part perpendicular to h onto cos(psi) e + sin(psi) z, with
// e = (sign q) y.
void solve_psi(const Reflection &r, const Vec3 &ref, double psi, Settings &out) {
    const Vec3 e1 = scaled(r.h, 1.0 / r.length);
    const Vec3 across = minus(ref, scaled(e1, dot(ref, e1)));
    const Vec3 e2 = scaled(across, 1.0 / norm(across));
    const double sign = r.q > 0.0 ? 1.0 : -1.0;
    const Vec3 f1{sign, 0.0, 0.0};
    const Vec3 f2{0.0, sign * std::cos(psi * kDegree), std::sin(psi * kDegree)};
    const Mat3 rot =
        times(columns(f1, f2, cross(f1, f2)), transposed(columns(e1, e2, cross(e1, e2))));
    // R[2] = (-sin chi cos phi, -sin chi sin phi, cos chi); R column 2 =
    // (cos w sin chi, -sin w sin chi, cos chi).
    const double sin_chi = std::hypot(rot[2][0], rot[2][1]);
    const double chi = degrees_atan2(sin_chi, rot[2][2]);
    if (sin_chi > kSmall) {
        const double phi = degrees_atan2(-rot[2][1], -rot[2][0]);
        const double w = degrees_atan2(-rot[1][2], rot[0][2]);
        add_setting(out, r, w, phi, chi);
        add_setting(out, r, w + 180.0, phi + 180.0, -chi);
        return;
    }
    // Chi 0 or 180: only w + phi (chi 0) or w - phi (chi 180) is fixed; phi stays.
    const double phi = r.phi_now;
    if (rot[2][2] > 0.0) {
        add_setting(out, r, degrees_atan2(rot[0][1], rot[0][0]) - phi, phi, 0.0);
    } else {
        add_setting(out, r, degrees_atan2(rot[0][1], -rot[0][0]) + phi, phi, 180.0);
    }
}

bool is_zero(const double v[3]) {
    return v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0;
}

Vec3 as_vec(const double v[3]) {
    return {v[0], v[1], v[2]};
}

int32_t check_mode(const gcx_orientation &o, const double hkl[3], const gcx_mode &mode) {
    if (mode.mode < GCX_MODE_BISECTING || mode.mode > GCX_MODE_PSI) return GC_OS_INVALID_PARAMETER;
    if (mode.mode == GCX_MODE_BISECTING) return 0;
    if (!std::isfinite(mode.value)) return GC_OS_INVALID_PARAMETER;
    if (mode.mode != GCX_MODE_PSI) return 0;
    if (!all_finite(mode.ref, 3) || is_zero(mode.ref)) return GC_OS_INVALID_PARAMETER;
    // The reference must stand off the reflection, or it fixes no azimuth.
    const Mat3 ub = ub_matrix(o);
    const Vec3 h = times(ub, as_vec(hkl)), ref = times(ub, as_vec(mode.ref));
    if (norm(cross(h, ref)) <= 1e-6 * norm(h) * norm(ref)) return GC_OS_INVALID_PARAMETER;
    return 0;
}

bool oriented(const gcx_orientation &o) {
    return has_ub(o) && std::isfinite(o.wavelength) && o.wavelength > 0.0;
}

// The solutions of every mode, in the convention's angles: 2-theta above 0
// first. Returns 0, GCX_ERR_UNREACHABLE or GCX_ERR_NO_SOLUTION (not raised).
int32_t solve(const gcx_orientation &o, const double hkl[3], const gcx_mode &mode,
              const double now[4], Settings &out) {
    const Mat3 ub = ub_matrix(o);
    Reflection r{};
    r.h = times(ub, as_vec(hkl));
    r.length = norm(r.h);
    const double sin_theta = o.wavelength * r.length / 2.0;
    if (!(sin_theta <= 1.0)) return GCX_ERR_UNREACHABLE;
    const double theta = std::asin(sin_theta) / kDegree;
    r.phi_now = now[kPhi];
    r.chi_now = now[kChi];
    for (const double sign : {1.0, -1.0}) {
        r.theta = sign * theta;
        r.q = sign * r.length;
        switch (mode.mode) {
            case GCX_MODE_BISECTING:
                // The omega that keeps chi's tilt positive first, as on either side.
                solve_w(r, sign > 0.0 ? 0.0 : 180.0, out);
                solve_w(r, sign > 0.0 ? 180.0 : 0.0, out);
                break;
            case GCX_MODE_OMEGA:
                solve_w(r, convention_of(o, kOmega, mode.value) - r.theta, out);
                break;
            case GCX_MODE_PHI:
                solve_phi(r, convention_of(o, kPhi, mode.value), out);
                break;
            case GCX_MODE_CHI:
                solve_chi(r, convention_of(o, kChi, mode.value), out);
                break;
            default:
                solve_psi(r, times(ub, as_vec(mode.ref)), mode.value, out);
                break;
        }
    }
    return out.size() > 0 ? 0 : GCX_ERR_NO_SOLUTION;
}

// The candidate of a solution: readings in their windows, the limit check
// of a drive, the chi of a goniometer without one, the travel from `from`.
gcx_candidate candidate_of(const gcx_orientation &o, const Setting &s, const float from[4],
                           int32_t type) {
    gcx_candidate c{};
    float readings[4];
    for (int32_t k = 0; k < 4; ++k) readings[k] = static_cast<float>(reading_of(o, k, s.a[k]));
    display_angles(readings, c.angles);
    int32_t failed[kLimitTests];
    const int32_t n = limit_failures(c.angles, 0, failed);
    for (int32_t i = 0; i < n; ++i) c.refused[c.nrefused++] = failed[i];
    if (type != 3 &&
        std::fabs(angle_difference(c.angles[kChi], o.fixed_chi)) > move_threshold(type))
        c.refused[c.nrefused++] = GCX_ERR_NO_CHI;
    c.allowed = c.nrefused == 0 ? 1 : 0;
    route(from, c.angles, type, c.travel);
    for (int32_t k = 0; k < 4; ++k)
        if (!circle_moves(k, c.travel[k], type)) c.travel[k] = 0.0f;
    return c;
}

double largest_travel(const gcx_candidate &c) {
    double m = 0.0;
    for (const float t : c.travel) m = std::fmax(m, std::fabs(t));
    return m;
}

double total_travel(const gcx_candidate &c) {
    double sum = 0.0;
    for (const float t : c.travel) sum += std::fabs(t);
    return sum;
}

// Whether a drive should rather take a than b (both allowed).
bool preferred(const gcx_candidate &a, const gcx_candidate &b) {
    const double ma = largest_travel(a), mb = largest_travel(b);
    if (std::fabs(ma - mb) > kTravelTie) return ma < mb;
    const bool pa = a.angles[kTwoTheta] > 0.0f, pb = b.angles[kTwoTheta] > 0.0f;
    if (pa != pb) return pa;
    const double ta = total_travel(a), tb = total_travel(b);
    if (std::fabs(ta - tb) > kTravelTie) return ta < tb;
    return false;
}

bool needs_chi(const gcx_candidate &c) {
    for (int32_t i = 0; i < c.nrefused; ++i)
        if (c.refused[i] == GCX_ERR_NO_CHI) return true;
    return false;
}

// The distance a drive writes for a travel, read back as the controller takes it.
float written_distance(float travel, int32_t type) {
    const Field field = move_field(type);
    char text[16];
    FieldWriter(text).f(travel, field.w, field.d);
    float value = 0.0f;
    read_f(std::string_view(text, static_cast<std::size_t>(field.w)), field.d, value);
    return value;
}

}  // namespace

int32_t angles_for_hkl(const gcx_orientation &o, const double hkl[3], const gcx_mode &mode,
                       const float from[4], gcx_candidate out[GCX_MAX_CANDIDATES], int32_t &count,
                       int32_t &chosen) {
    count = 0;
    chosen = -1;
    if (check_record(o) != 0 || !all_finite(hkl, 3) || is_zero(hkl)) return GC_OS_INVALID_PARAMETER;
    for (int32_t k = 0; k < 4; ++k)
        if (!std::isfinite(from[k])) return GC_OS_INVALID_PARAMETER;
    if (!oriented(o)) return raise_error(GCX_ERR_NOT_ORIENTED);
    if (const int32_t s = check_mode(o, hkl, mode); s != 0) return s;

    const int32_t type = g_session.controller.gonio_type;
    double now[4];
    convention_angles(o, from, type, now);
    Settings settings;
    if (const int32_t s = solve(o, hkl, mode, now, settings); s != 0) return raise_error(s);

    bool every_needs_chi = true;
    for (int32_t i = 0; i < settings.size(); ++i) {
        out[i] = candidate_of(o, settings[i], from, type);
        every_needs_chi = every_needs_chi && needs_chi(out[i]);
        if (out[i].allowed && (chosen < 0 || preferred(out[i], out[chosen]))) chosen = i;
    }
    count = settings.size();
    if (chosen >= 0) return 0;
    return raise_error(every_needs_chi ? GCX_ERR_NO_CHI : GCX_ERR_ALL_REFUSED);
}

int32_t candidate_refusal(const gcx_candidate &c, int32_t index, std::span<char> text) {
    if (index < 0 || index >= std::min(c.nrefused, GCX_MAX_REFUSALS)) return put_c_text("", text);
    const int32_t status = c.refused[index];
    char status_line[160];
    const int32_t n = plain_status_text(status, status_line);
    const std::string_view head(
        status_line, static_cast<std::size_t>(std::min<int32_t>(n, sizeof status_line - 1)));
    if (status != GCX_ERR_NO_CHI) return put_c_text(head, text);
    char chi[16];
    FieldWriter(chi).f(c.angles[kChi], 9, 4);
    left_justify(chi);
    char line[200];
    FieldWriter w(line);
    w.lit(head).lit(": needs chi ").lit(significant(as_text(chi)));
    return put_c_text(w.text(), text);
}

int32_t hkl_for_angles(const gcx_orientation &o, const float angles[4], const double *ref,
                       double hkl[3], double &psi) {
    psi = std::numeric_limits<double>::quiet_NaN();
    if (check_record(o) != 0) return GC_OS_INVALID_PARAMETER;
    for (int32_t k = 0; k < 4; ++k)
        if (!std::isfinite(angles[k])) return GC_OS_INVALID_PARAMETER;
    if (ref != nullptr && !all_finite(ref, 3)) return GC_OS_INVALID_PARAMETER;
    if (!oriented(o)) return raise_error(GCX_ERR_NOT_ORIENTED);

    double a[4];
    convention_angles(o, angles, g_session.controller.gonio_type, a);
    const Mat3 ub = ub_matrix(o);
    const Vec3 h = times(inverse(ub), phi_frame_vector(a, o.wavelength));
    for (int32_t k = 0; k < 3; ++k) hkl[k] = h[k];
    if (ref == nullptr) return 0;

    const double theta = a[kTwoTheta] / 2.0;
    const double s = std::sin(theta * kDegree);
    if (s == 0.0) return 0;  // no diffraction vector, no azimuth
    const Mat3 rot =
        times(times(z_rotation(a[kOmega] - theta), y_rotation(a[kChi])), z_rotation(a[kPhi]));
    const Vec3 r = times(rot, times(ub, as_vec(ref)));
    if (std::hypot(r[1], r[2]) <= 1e-6 * norm(r)) return 0;  // along Q, or (0 0 0)
    psi = degrees_atan2(r[2], s > 0.0 ? r[1] : -r[1]);
    return 0;
}

void reached_angles(const float from[4], const float target[4], int32_t type, float reached[4]) {
    float travel[4];
    route(from, target, type, travel);
    for (int32_t k = 0; k < 4; ++k) {
        reached[k] = from[k];
        if (circle_moves(k, travel[k], type)) reached[k] += written_distance(travel[k], type);
    }
    display_angles(reached, reached);
}

int32_t reached_target(const gcx_orientation &o, const double hkl[3], const float target[4],
                       const float from[4], float reached[4], double reached_hkl[3],
                       double &error) {
    if (check_record(o) != 0 || !all_finite(hkl, 3)) return GC_OS_INVALID_PARAMETER;
    for (int32_t k = 0; k < 4; ++k)
        if (!std::isfinite(target[k]) || !std::isfinite(from[k])) return GC_OS_INVALID_PARAMETER;
    reached_angles(from, target, g_session.controller.gonio_type, reached);
    double psi = 0.0;
    if (const int32_t s = hkl_for_angles(o, reached, nullptr, reached_hkl, psi); s != 0) return s;
    error = norm(minus(as_vec(reached_hkl), as_vec(hkl)));
    return 0;
}

int32_t check_hkl_line(const gcx_orientation &o, const double start[3], const double end[3],
                       int32_t intervals, const gcx_mode &mode, const float from[4],
                       std::span<float> path, int32_t &first_bad) {
    first_bad = 0;
    if (intervals < 0 || intervals > kMaxIntervals || !all_finite(start, 3) || !all_finite(end, 3))
        return GC_OS_INVALID_PARAMETER;
    const int32_t type = g_session.controller.gonio_type;
    float here[4] = {from[0], from[1], from[2], from[3]};
    for (int32_t i = 0; i <= intervals; ++i) {
        // The last point is the end itself, not a sum that rounds near it.
        double point[3];
        for (int32_t k = 0; k < 3; ++k)
            point[k] = i > 0 && i == intervals
                           ? end[k]
                           : start[k] + (end[k] - start[k]) * i / std::max(intervals, 1);
        gcx_candidate candidates[GCX_MAX_CANDIDATES];
        int32_t count = 0, chosen = -1;
        const int32_t status = angles_for_hkl(o, point, mode, here, candidates, count, chosen);
        if (status != 0) {
            first_bad = i;
            return status;
        }
        const float *angles = candidates[chosen].angles;
        if (path.size() >= 4 * static_cast<std::size_t>(i + 1))
            std::copy(angles, angles + 4, path.begin() + 4 * i);
        reached_angles(here, angles, type, here);
    }
    first_bad = -1;
    return 0;
}

}  // namespace gonioctl
