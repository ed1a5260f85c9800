// SPDX-License-Identifier: LGPL-2.1-or-later
// Three-vectors and 3x3 matrices in double precision, and the rotations of
// the four circles, for the reciprocal-space calculations.
#pragma once

#include <array>
#include <cmath>
#include <numbers>

namespace gonioctl {

using Vec3 = std::array<double, 3>;
// Row-major: m[row][column].
using Mat3 = std::array<Vec3, 3>;

inline constexpr double kDegree = std::numbers::pi / 180.0;

inline bool all_finite(const double *v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

inline double dot(const Vec3 &a, const Vec3 &b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline double norm(const Vec3 &a) {
    return std::sqrt(dot(a, a));
}
inline Vec3 cross(const Vec3 &a, const Vec3 &b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline Vec3 scaled(const Vec3 &a, double s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}
inline Vec3 minus(const Vec3 &a, const Vec3 &b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

inline Vec3 times(const Mat3 &m, const Vec3 &v) {
    return {dot(m[0], v), dot(m[1], v), dot(m[2], v)};
}
inline Mat3 transposed(const Mat3 &m) {
    return {
        {{m[0][0], m[1][0], m[2][0]}, {m[0][1], m[1][1], m[2][1]}, {m[0][2], m[1][2], m[2][2]}}};
}
inline Mat3 times(const Mat3 &a, const Mat3 &b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return r;
}
inline double determinant(const Mat3 &m) {
    return dot(m[0], cross(m[1], m[2]));
}
// The inverse through the adjugate; the caller makes sure det is not 0.
inline Mat3 inverse(const Mat3 &m) {
    const Vec3 c0 = cross(m[1], m[2]), c1 = cross(m[2], m[0]), c2 = cross(m[0], m[1]);
    const double inv = 1.0 / dot(m[0], c0);
    return {{{c0[0] * inv, c1[0] * inv, c2[0] * inv},
             {c0[1] * inv, c1[1] * inv, c2[1] * inv},
             {c0[2] * inv, c1[2] * inv, c2[2] * inv}}};
}
// The matrix whose columns are a, b, c.
inline Mat3 columns(const Vec3 &a, const Vec3 &b, const Vec3 &c) {
    return {{{a[0], b[0], c[0]}, {a[1], b[1], c[1]}, {a[2], b[2], c[2]}}};
}

// The circle rotations, angles in degrees: omega and phi turn about z, chi
// about y, each with the sense of the four-circle convention (a positive
// angle turns x towards -y for z, and z towards x for y). A vector fixed to
// the crystal goes from the phi frame to the laboratory as
// z_rotation(omega) * y_rotation(chi) * z_rotation(phi) * v.
inline Mat3 z_rotation(double degrees) {
    const double c = std::cos(degrees * kDegree), s = std::sin(degrees * kDegree);
    return {{{c, s, 0.0}, {-s, c, 0.0}, {0.0, 0.0, 1.0}}};
}
inline Mat3 y_rotation(double degrees) {
    const double c = std::cos(degrees * kDegree), s = std::sin(degrees * kDegree);
    return {{{c, 0.0, s}, {0.0, 1.0, 0.0}, {-s, 0.0, c}}};
}

}  // namespace gonioctl
