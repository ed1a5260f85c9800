// SPDX-License-Identifier: LGPL-2.1-or-later
// Angles for (h k l) in a mode, every candidate with its verdict and the one
// a drive takes; (h k l) and psi for angles; a line in (h k l) checked whole;
// where a drive really brings the circles.
#pragma once

#include <cstdint>
#include <span>

#include "gonioctl.h"

namespace gonioctl {

// The candidates of (h k l) (at most GCX_MAX_CANDIDATES, written to out),
// their number in count and the chosen one's index (-1: none allowed).
// from: the readings where the circles stand. Returns 0 or a status.
int32_t angles_for_hkl(const gcx_orientation &o, const double hkl[3], const gcx_mode &mode,
                       const float from[4], gcx_candidate out[GCX_MAX_CANDIDATES], int32_t &count,
                       int32_t &chosen);

// The text of refusal index of a candidate, NUL-terminated in text; returns
// the whole length.
int32_t candidate_refusal(const gcx_candidate &c, int32_t index, std::span<char> text);

// (h k l) at readings, and psi about ref (NaN without ref or where psi is
// not defined).
int32_t hkl_for_angles(const gcx_orientation &o, const float angles[4], const double *ref,
                       double hkl[3], double &psi);

// Checks the line start..end in intervals steps; path gets the chosen angles
// of each point as far as it has room (4 floats a point).
int32_t check_hkl_line(const gcx_orientation &o, const double start[3], const double end[3],
                       int32_t intervals, const gcx_mode &mode, const float from[4],
                       std::span<float> path, int32_t &first_bad);

// Where a drive from `from` to target stops: each circle by the distance the
// drive writes, or not at all within the stay-put threshold.
void reached_angles(const float from[4], const float target[4], int32_t type, float reached[4]);
int32_t reached_target(const gcx_orientation &o, const double hkl[3], const float target[4],
                       const float from[4], float reached[4], double reached_hkl[3], double &error);

}  // namespace gonioctl
