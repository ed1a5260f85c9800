// SPDX-License-Identifier: LGPL-2.1-or-later
// The crystal's side of reciprocal space: the lattice and its B matrix, the
// circle conventions, the diffraction vector of a set of angles, and the
// orientation (UB) from measured reflections.
#pragma once

#include <cstdint>

#include "gonioctl.h"
#include "ops/mat3.h"

namespace gonioctl {

// Angles between the self-check's measured and lattice values beyond which
// the two orientation reflections disagree (a wrong sense or index), degrees.
inline constexpr double kOrientationCheckTolerance = 0.3;

// The B matrix of a cell (a, b, c in angstrom; alpha, beta, gamma in
// degrees), Busing and Levy's upper triangle in reciprocal angstrom (no 2 pi):
// B * (h k l) is the reciprocal-lattice vector in a Cartesian frame of the
// crystal. Returns 0, or GC_OS_INVALID_PARAMETER for a cell that no lattice
// has (a length not above 0, an angle outside 0..180, angles that close no
// cell, a value not finite).
int32_t lattice_b(const double cell[6], Mat3 &b);
// The cell whose B matrix has the metric of ub: the lattice a UB matrix
// implies (B^T B = UB^T UB).
void cell_of(const Mat3 &ub, double cell[6]);

Mat3 b_matrix(const gcx_orientation &o);
Mat3 ub_matrix(const gcx_orientation &o);
bool has_lattice(const gcx_orientation &o);
bool has_ub(const gcx_orientation &o);
// 0 for a record made by gcx_orientation_init, else GC_OS_INVALID_PARAMETER.
int32_t check_record(const gcx_orientation &o);

// An empty record: no lattice, UB or wavelength; senses +1, zeros 0.
void init_orientation(gcx_orientation &o);
// Each checks the record and its values (GC_OS_INVALID_PARAMETER, record
// unchanged) before it stores them. A new lattice or new conventions clear
// the UB, which was found with the old ones.
int32_t set_lattice(gcx_orientation &o, const double cell[6]);
int32_t set_wavelength(gcx_orientation &o, double wavelength);
// Null sense: all +1; null zero: all 0.
int32_t set_conventions(gcx_orientation &o, const int32_t *sense, const double *zero,
                        double fixed_chi);
int32_t set_ub(gcx_orientation &o, const double ub[9]);
// d of (h k l) from the lattice, and 2-theta at the wavelength (NaN without
// one, or out of reach: then GCX_ERR_UNREACHABLE).
int32_t d_spacing(const gcx_orientation &o, const double hkl[3], double &d, double &two_theta);

// The convention's angles (degrees, double) of the instrument's readings
// (2-theta, omega, phi, chi): sense * (reading - zero). On the types without
// a chi circle the chi is the record's fixed chi whatever the reading.
void convention_angles(const gcx_orientation &o, const float readings[4], int32_t type,
                       double angles[4]);
// The reading of circle k for a convention angle: zero + sense * angle.
double reading_of(const gcx_orientation &o, int32_t k, double angle);
// The convention angle of a reading of circle k.
double convention_of(const gcx_orientation &o, int32_t k, double reading);

// The diffraction vector, in the phi frame, of convention angles at a
// wavelength: length 2 sin(theta) / lambda, along the direction that the
// angles bring into the diffraction condition.
Vec3 phi_frame_vector(const double angles[4], double wavelength);

// Validates one measured reflection (finite values, wavelength above 0,
// (h k l) not 0, 2-theta not 0): 0 or GC_OS_INVALID_PARAMETER.
int32_t check_reflection(const gcx_reflection &r);

// UB from two reflections (Busing and Levy): U turns the lattice's frame of
// the pair into the measured one; the first reflection's direction is kept
// exactly, the second fixes the rotation about it.
int32_t orient_from_two(gcx_orientation &o, const gcx_reflection &r0, const gcx_reflection &r1);
// The angle between the two reflections as measured and as the lattice gives it.
int32_t orientation_check(const gcx_orientation &o, const gcx_reflection &r0,
                          const gcx_reflection &r1, double &measured, double &lattice);
// Least-squares UB from n >= 3 reflections; residual and the cell it implies.
int32_t refine_orientation(gcx_orientation &o, const gcx_reflection *r, int32_t n, double &residual,
                           double cell[6]);

}  // namespace gonioctl
