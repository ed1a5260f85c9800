// SPDX-License-Identifier: LGPL-2.1-or-later
// Reciprocal space through the public header: the lattice, the orientation
// from measured reflections, every candidate of a reflection in each mode
// with its verdict and the one a drive takes, (h k l) for angles, a line
// checked whole, and where a drive really stops. The link stays closed: the
// calculations need none.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/session.h"
#include "gonioctl.h"

namespace {

// The record sizes are checked at compile time, so a field added to or reordered in any of these
// records stops the build before a test runs.
static_assert(sizeof(gcx_orientation) == 328, "the record's size is part of the interface");
static_assert(sizeof(gcx_reflection) == 48);
static_assert(sizeof(gcx_mode) == 40);
static_assert(sizeof(gcx_candidate) == 64);

using Hkl = std::array<double, 3>;
using Angles = std::array<float, 4>;

// kDeg turns degrees into radians for the test's own trigonometry. kSilicon is the cubic edge and
// kWavelength the wavelength, in one length unit. kHome puts all four circles at zero and is the
// default starting point for the candidate choice.
constexpr double kDeg = M_PI / 180.0;
constexpr double kSilicon = 5.4309;
constexpr double kWavelength = 1.5406;
constexpr float kHome[4] = {0.0f, 0.0f, 0.0f, 0.0f};

// Angles equal modulo 360 degrees.
::testing::AssertionResult same_angle(double a, double b, double tolerance) {
    // std::remainder brings the difference into [-180, 180], so 359.9 and -0.1 differ by 360.0,
    // which gives 0, and they compare equal.
    const double d = std::remainder(a - b, 360.0);
    if (std::fabs(d) <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " and " << b << " differ by " << d;
}

// Sets all five low and high bounds to zero. Tests that need the limits out of the way call this
// at their start rather than rely on what an earlier test set.
void unrestricted_limits() {
    const float none[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    gcsetlimits(none, none);
}

// The order is init, then lattice, then wavelength. A record not made by gcx_orientation_init is
// refused, as the host-pointer test shows. EXPECT lets a failed step be reported while the record
// is still returned.
gcx_orientation cell_record(const std::array<double, 6> &cell, double wavelength = kWavelength) {
    gcx_orientation o;
    int32_t ier = -1;
    gcx_orientation_init(&o, &ier);
    EXPECT_EQ(ier, 0);
    gcx_orientation_set_lattice(&o, cell.data(), &ier);
    EXPECT_EQ(ier, 0);
    gcx_orientation_set_wavelength(&o, wavelength, &ier);
    EXPECT_EQ(ier, 0);
    return o;
}

// All three edges equal a, and all three angles are 90 degrees.
std::array<double, 6> cubic(double a) {
    return {a, a, a, 90.0, 90.0, 90.0};
}

// Silicon found at the reference reflections (0 0 4) and (2 2 0).
const gcx_reflection kSilicon004{{0, 0, 4}, kWavelength, {69.1307f, 34.5654f, 85.7997f, 64.0993f}};
// The angles are in circle order 2-theta, omega, phi, chi, the order the mode checks below index.
// Both reflections are bisecting: omega is half of 2-theta.
const gcx_reflection kSilicon220{{2, 2, 0}, kWavelength, {47.3032f, 23.6516f, 52.7358f, -22.1441f}};

// Orients silicon from the two reference reflections above. Several tests start from it as the
// known-good record.
gcx_orientation silicon() {
    gcx_orientation o = cell_record(cubic(kSilicon));
    int32_t ier = -1;
    gcx_orientation_from_two(&o, &kSilicon004, &kSilicon220, &ier);
    EXPECT_EQ(ier, 0);
    return o;
}

// A record whose U turns by an angle about an axis (U = I for angle 0).
gcx_orientation turned(const std::array<double, 6> &cell, Hkl axis, double degrees) {
    // Sets the lattice first, so o.b holds B before it is multiplied below.
    gcx_orientation o = cell_record(cell);
    // The axis is normalised, so any nonzero length works; a zero axis has no direction.
    const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double x = axis[0] / n, y = axis[1] / n, z = axis[2] / n;
    const double c = std::cos(degrees * kDeg), s = std::sin(degrees * kDeg), t = 1 - c;
    // Rotation matrix by the axis-angle formula: a right-handed turn by the given degrees about
    // the unit axis (x, y, z). Angle 0 gives c = 1 and t = 0, so U = I.
    const double u[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                            {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                            {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
    double ub[9] = {};
    // UB = U times B, with both stored row-major: element (i, j) is at 3 * i + j.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) ub[3 * i + j] += u[i][k] * o.b[3 * k + j];
    int32_t ier = -1;
    gcx_orientation_set_ub(&o, ub, &ier);
    EXPECT_EQ(ier, 0);
    return o;
}

// Bisecting needs no held value and no reference, so all the other fields are zero.
gcx_mode bisecting() {
    return {GCX_MODE_BISECTING, 0, 0.0, {0, 0, 0}};
}

// The -2 defaults are values the call never writes, so a field that stays -2 shows the call did
// not set it.
struct Found {
    std::vector<gcx_candidate> candidates;
    int32_t chosen = -2;
    int32_t ier = -2;
};

// The buffer holds GCX_MAX_CANDIDATES entries. Only the first count of them are kept, so Found's
// size is the number of candidates listed, allowed or not.
Found angles_for(const gcx_orientation &o, Hkl hkl, gcx_mode mode = bisecting(),
                 const float *from = kHome) {
    gcx_candidate c[GCX_MAX_CANDIDATES];
    int32_t count = -1;
    Found f;
    gcx_angles_for_hkl(&o, hkl.data(), &mode, from, c, GCX_MAX_CANDIDATES, &count, &f.chosen,
                       &f.ier);
    f.candidates.assign(c, c + count);
    return f;
}

// A null reference asks for (h k l) only, with no azimuth.
Hkl hkl_at(const gcx_orientation &o, const float *angles) {
    Hkl h{};
    int32_t ier = -1;
    gcx_hkl_for_angles(&o, angles, nullptr, h.data(), nullptr, &ier);
    EXPECT_EQ(ier, 0);
    return h;
}

// Passing a reference asks for psi, the azimuth about the diffraction vector measured from that
// reference, along with (h k l).
double psi_at(const gcx_orientation &o, const float *angles, Hkl ref) {
    Hkl h{};
    double psi = 0.0;
    int32_t ier = -1;
    gcx_hkl_for_angles(&o, angles, ref.data(), h.data(), &psi, &ier);
    EXPECT_EQ(ier, 0);
    return psi;
}

void expect_hkl(const Hkl &got, const Hkl &want, double tolerance) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tolerance) << "index " << k;
}

// Gets the text for the refusal at that index of a candidate's refused list, in a 200-byte buffer.
std::string refusal(const gcx_candidate &c, int32_t index) {
    char text[200];
    gcx_candidate_refusal(&c, index, text, sizeof text);
    return text;
}

std::string status_text(int32_t value) {
    char text[200];
    gcx_status_text(value, text, sizeof text);
    return text;
}

// ---- The lattice ---------------------------------------------------------

const std::array<double, 6> kCells[] = {
    {5.4309, 5.4309, 5.4309, 90, 90, 90},  // cubic
    {4.2, 4.2, 9.7, 90, 90, 90},           // tetragonal
    {3.2, 3.2, 5.2, 90, 90, 120},          // hexagonal
    {7.1, 5.3, 9.9, 90, 104.5, 90},        // monoclinic
    {5.1, 6.3, 7.7, 78.2, 95.6, 112.4},    // triclinic
    {9.2, 4.4, 6.1, 118.0, 61.5, 96.3},    // triclinic, two wide angles
};

// The direct metric G has entries a_i . a_j. Its inverse is the reciprocal metric, which B
// transposed times B must reproduce to 1e-12 for every cell, the triclinic ones included.
TEST(Lattice, BTransposeBIsTheReciprocalMetricOfEveryCell) {
    for (const auto &cell : kCells) {
        SCOPED_TRACE(::testing::PrintToString(cell));
        const gcx_orientation o = cell_record(cell);
        // The direct metric, and its inverse by cofactors: the reciprocal metric.
        const double ca = std::cos(cell[3] * kDeg), cb = std::cos(cell[4] * kDeg),
                     cg = std::cos(cell[5] * kDeg);
        // Each entry is a product of two edges and the cosine of the angle between them; the
        // diagonal uses cos 0 = 1.
        const double g[3][3] = {
            {cell[0] * cell[0], cell[0] * cell[1] * cg, cell[0] * cell[2] * cb},
            {cell[0] * cell[1] * cg, cell[1] * cell[1], cell[1] * cell[2] * ca},
            {cell[0] * cell[2] * cb, cell[1] * cell[2] * ca, cell[2] * cell[2]}};
        // Determinant by expansion along the first row. It is positive for every cell in kCells.
        const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) -
                           g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                           g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                // With cyclic indices the cofactor sign is built in, so the inverse at (i, j) is
                // the (j, i) cofactor over det. For i = j = 0, i1 = 1 and i2 = 2 give g11 g22 -
                // g12 g21.
                const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
                const double inverse = (g[j1][i1] * g[j2][i2] - g[j1][i2] * g[j2][i1]) / det;
                double btb = 0.0;
                // B is stored row-major, so (BᵀB) at (i, j) sums B(k, i) times B(k, j) over k.
                for (int k = 0; k < 3; ++k) btb += o.b[3 * k + i] * o.b[3 * k + j];
                EXPECT_NEAR(btb, inverse, 1e-12) << i << j;
            }
        }
        // B is upper triangular, since the entries below the diagonal at rows 1 and 2 are zero.
        // Its last diagonal entry is 1/c, so c* lies along z.
        EXPECT_EQ(o.b[3], 0.0);
        EXPECT_EQ(o.b[6], 0.0);
        EXPECT_EQ(o.b[7], 0.0);
        EXPECT_DOUBLE_EQ(o.b[8], 1.0 / cell[2]);
    }
}

// The bad cells are a zero or negative edge, an angle of 0 or 180, 30 + 30 below 90, and three
// 120-degree angles summing to 360. A NaN or infinite entry is also refused. None of these closes
// a cell. Each refusal must leave the record byte for byte unchanged.
TEST(Lattice, RefusesCellsThatCloseNoLatticeAndKeepsTheRecord) {
    const double nan = std::nan("");
    const std::array<double, 6> bad[] = {
        {0, 5, 5, 90, 90, 90},   {-5, 5, 5, 90, 90, 90},      {5, 5, 5, 0, 90, 90},
        {5, 5, 5, 90, 180, 90},  {5, 5, 5, 30, 30, 90},       {5, 5, 5, 120, 120, 120},
        {nan, 5, 5, 90, 90, 90}, {5, 5, 5, 90, 90, INFINITY},
    };
    gcx_orientation o = silicon();
    // Copied so memcmp can show that a refusal wrote nothing, UB and state included.
    const gcx_orientation before = o;
    for (const auto &cell : bad) {
        SCOPED_TRACE(::testing::PrintToString(cell));
        int32_t ier = -1;
        gcx_orientation_set_lattice(&o, cell.data(), &ier);
        EXPECT_EQ(ier, GC_OS_INVALID_PARAMETER);
        EXPECT_EQ(std::memcmp(&o, &before, sizeof o), 0);
    }
    // A new lattice clears the UB found with the old one.
    int32_t ier = -1;
    // An accepted new lattice drops the state back to lattice only, so the candidate search
    // reports the record as not oriented.
    gcx_orientation_set_lattice(&o, kCells[4].data(), &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(o.state, GCX_ORIENTATION_LATTICE);
    EXPECT_EQ(angles_for(o, {1, 1, 1}).ier, GCX_ERR_NOT_ORIENTED);
}

// For a cubic cell d = a / sqrt(h² + k² + l²), and 2-theta follows from lambda = 2d sin theta. For
// (1 1 1), d = 5.4309 / 1.732 = 3.1356, sin theta = 1.5406 / 6.2712 = 0.2457, and theta = 14.2213,
// so 2-theta is 28.4426.
TEST(Lattice, DSpacingFollowsBraggsLaw) {
    const struct {
        Hkl hkl;
        double two_theta;
    } cases[] = {
        {{1, 1, 1}, 28.4426}, {{2, 2, 0}, 47.3032}, {{0, 0, 4}, 69.1307}, {{1, 1, 3}, 56.1229}};
    const gcx_orientation o = cell_record(cubic(kSilicon));
    for (const auto &c : cases) {
        double d = 0.0, two_theta = 0.0;
        int32_t ier = -1;
        gcx_d_spacing(&o, c.hkl.data(), &d, &two_theta, &ier);
        EXPECT_EQ(ier, 0);
        EXPECT_NEAR(
            d,
            kSilicon / std::sqrt(c.hkl[0] * c.hkl[0] + c.hkl[1] * c.hkl[1] + c.hkl[2] * c.hkl[2]),
            1e-12);
        EXPECT_NEAR(two_theta, c.two_theta, 1e-4);
    }
    // Out of reach: d is given, 2-theta is not.
    double d = 0.0, two_theta = 0.0;
    int32_t ier = -1;
    // d = 5.4309 / sqrt(192) = 0.3919, so lambda / 2d = 1.5406 / 0.7839 = 1.965. That is above 1,
    // so there is no angle: d is still written, 2-theta is NaN, and the status is UNREACHABLE.
    const Hkl far{8, 8, 8};
    gcx_d_spacing(&o, far.data(), &d, &two_theta, &ier);
    EXPECT_EQ(ier, GCX_ERR_UNREACHABLE);
    EXPECT_NEAR(d, kSilicon / std::sqrt(192.0), 1e-12);
    EXPECT_TRUE(std::isnan(two_theta));
}

// ---- The reference measurement of silicon ---------------------------------

TEST(SiliconReference, BisectingListsAllEightCandidatesInOrder) {
    // The eight sets are the same reflection reached with 2-theta of either sign, two omegas per
    // sign, and two phi and chi pairs per omega. The order of the list is part of what is checked.
    unrestricted_limits();
    const Angles want[8] = {
        {28.4426f, 14.2213f, 60.8287f, 12.2155f},     {28.4426f, 14.2213f, -119.1713f, 167.7845f},
        {28.4426f, -165.7787f, 60.8287f, -167.7845f}, {28.4426f, -165.7787f, -119.1713f, -12.2155f},
        {-28.4426f, 165.7787f, 60.8287f, 12.2155f},   {-28.4426f, 165.7787f, -119.1713f, 167.7845f},
        {-28.4426f, -14.2213f, 60.8287f, -167.7845f}, {-28.4426f, -14.2213f, -119.1713f, -12.2155f},
    };
    const Found f = angles_for(silicon(), {1, 1, 1});
    EXPECT_EQ(f.ier, 0);
    ASSERT_EQ(f.candidates.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(f.candidates[i].angles[k], want[i][k], 2e-4)
                << "candidate " << i << " circle " << k;
        EXPECT_TRUE(f.candidates[i].allowed);
    }
    // With nothing refused and the circles at home, the first candidate is the one chosen.
    EXPECT_EQ(f.chosen, 0);
}

TEST(SiliconReference, OmegaHeldAndTheAnglesOfAnyPoint) {
    const gcx_orientation o = silicon();
    // Omega is held at 20, so the search may list several sets; it is enough that one of them is
    // the expected set.
    const Found f = angles_for(o, {1, 1, 1}, {GCX_MODE_OMEGA, 0, 20.0, {0, 0, 0}});
    EXPECT_EQ(f.ier, 0);
    const Angles want{28.4426f, 20.0f, 54.9156f, 12.2789f};
    bool seen = false;
    for (const gcx_candidate &c : f.candidates) {
        bool same = true;
        // A set counts as the expected one only if all four circles are within 2e-4.
        for (int k = 0; k < 4; ++k) same = same && std::fabs(c.angles[k] - want[k]) < 2e-4;
        seen = seen || same;
    }
    EXPECT_TRUE(seen);
    const float angles[4] = {40.0f, 25.0f, 10.0f, 30.0f};
    // Angles that meet no reflection exactly read back as non-integral indices.
    expect_hkl(hkl_at(o, angles), {1.93113, -0.38305, 1.39237}, 1e-5);
}

// gcx_orientation_check compares the angle between the two reflections as measured with the angle
// the lattice gives. (0 0 4) and (2 2 0) are 90 degrees apart in the lattice; with the wrong index
// (2 0 2) the lattice gives 45, so the check fails.
TEST(SiliconReference, SelfCheckCatchesAWrongIndexOrOmegaSense) {
    const struct {
        const char *name;
        gcx_reflection second;
        int32_t omega_sense;
        int32_t ier;
    } cases[] = {
        {"as measured", kSilicon220, 1, 0},
        {"wrong index",
         {{2, 0, 2}, kWavelength, {47.3032f, 23.6516f, 52.7358f, -22.1441f}},
         1,
         GCX_ERR_MISMATCH},
        // (Measured bisecting, the pair's angle does not tell phi's or chi's sense.)
        {"omega turning the other way", kSilicon220, -1, GCX_ERR_MISMATCH},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gcx_orientation o = cell_record(cubic(kSilicon));
        // Only omega's sense changes between cases; phi and chi keep +1.
        const int32_t sense[4] = {1, c.omega_sense, 1, 1};
        int32_t ier = -1;
        gcx_orientation_set_conventions(&o, sense, nullptr, 0.0, &ier);
        ASSERT_EQ(ier, 0);
        double measured = 0.0, lattice = 0.0;
        gcx_orientation_check(&o, &kSilicon004, &c.second, &measured, &lattice, &ier);
        EXPECT_EQ(ier, c.ier);
        // The two angles differ by more than 0.3 exactly in the cases that report a mismatch.
        EXPECT_EQ(std::fabs(measured - lattice) > 0.3, c.ier != 0) << measured << " " << lattice;
    }
}

// ---- Every mode: each candidate reaches its reflection, the mode's angle held

struct ModeCase {
    const char *name;
    gcx_mode mode;
    // Upper bound on the candidates listed for one reflection.
    size_t most;  // candidates of a reflection: two for each 2-theta, bisecting four
    // If false, the test only asks for at least one candidate.
    bool always;  // every reflection has that many (a held angle may leave one 2-theta none)
};

// Each instance runs one mode over three crystals and five reflections.
class EveryMode : public ::testing::TestWithParam<ModeCase> {
  protected:
    void SetUp() override { unrestricted_limits(); }

    // Silicon as measured; a triclinic crystal turned about a general axis;
    // silicon on an instrument whose circles turn otherwise and read from
    // other zeros, oriented from the same reflections as it reads them.
    static std::vector<gcx_orientation> crystals() {
        // The third crystal's conventions give circles a sense of -1 and zeros away from 0.
        std::vector<gcx_orientation> list{silicon(), turned(kCells[4], {0.3, -0.5, 0.8}, 37.0)};
        const int32_t sense[4] = {-1, 1, -1, -1};
        const double zero[4] = {0.5, -3.0, 10.0, 2.0};
        gcx_orientation other = cell_record(cubic(kSilicon));
        int32_t ier = -1;
        gcx_orientation_set_conventions(&other, sense, zero, 0.0, &ier);
        EXPECT_EQ(ier, 0);
        gcx_reflection r[2] = {kSilicon004, kSilicon220};
        for (gcx_reflection &x : r)
            for (int k = 0; k < 4; ++k)
                x.angles[k] = static_cast<float>(zero[k] + sense[k] * x.angles[k]);
        gcx_orientation_from_two(&other, &r[0], &r[1], &ier);
        EXPECT_EQ(ier, 0);
        list.push_back(other);
        return list;
    }
};

// Every candidate listed must read back as its (h k l) to 2e-5, and must keep the mode's
// condition.
TEST_P(EveryMode, EachCandidateReachesItsReflectionWithTheModesAngleHeld) {
    const ModeCase &m = GetParam();
    const Hkl reflections[] = {{1, 1, 1}, {2, 2, 0}, {1, 1, 3}, {-1, 2, 1}, {0, 1, 1}};
    const std::vector<gcx_orientation> list = crystals();
    for (size_t crystal = 0; crystal < list.size(); ++crystal) {
        const gcx_orientation &o = list[crystal];
        SCOPED_TRACE(crystal);
        for (const Hkl &hkl : reflections) {
            SCOPED_TRACE(::testing::PrintToString(hkl));
            const Found f = angles_for(o, hkl, m.mode);
            ASSERT_EQ(f.ier, 0);
            EXPECT_LE(f.candidates.size(), m.most);
            // The lower bound is the mode's full count when `always` is set, and otherwise one.
            EXPECT_GE(f.candidates.size(), m.always ? m.most : 1u);
            for (const gcx_candidate &c : f.candidates) {
                expect_hkl(hkl_at(o, c.angles), hkl, 2e-5);
                double conv[4];
                // The inverse of the conversion above: the bisecting relation holds between
                // conventional angles, not between readings.
                for (int k = 0; k < 4; ++k) conv[k] = o.sense[k] * (c.angles[k] - o.zero[k]);
                switch (m.mode.mode) {
                    case GCX_MODE_BISECTING:
                        // Bisecting means omega is half of 2-theta, compared modulo 360 so that
                        // 2-theta of -28 and omega of 166 also pass.
                        EXPECT_TRUE(same_angle(2.0 * conv[1], conv[0], 1e-3));
                        break;
                    case GCX_MODE_OMEGA:
                    case GCX_MODE_PHI:
                    case GCX_MODE_CHI:
                        // The mode number is used as the circle index, and the held value is
                        // compared with the reading itself.
                        EXPECT_TRUE(same_angle(c.angles[m.mode.mode], m.mode.value, 1e-4));
                        break;
                    default: {
                        const Hkl ref{m.mode.ref[0], m.mode.ref[1], m.mode.ref[2]};
                        // In psi mode the azimuth about the mode's reference must equal the held
                        // value to 1e-3.
                        EXPECT_TRUE(same_angle(psi_at(o, c.angles, ref), m.mode.value, 1e-3));
                    }
                }
            }
        }
    }
}

// The name generator makes each instance's name its mode's name. Only omega allows fewer than its
// count.
INSTANTIATE_TEST_SUITE_P(
    Modes, EveryMode,
    ::testing::Values(ModeCase{"bisecting", {GCX_MODE_BISECTING, 0, 0.0, {0, 0, 0}}, 8, true},
                      ModeCase{"omega", {GCX_MODE_OMEGA, 0, 12.0, {0, 0, 0}}, 4, false},
                      ModeCase{"phi", {GCX_MODE_PHI, 0, -40.0, {0, 0, 0}}, 4, true},
                      ModeCase{"chi", {GCX_MODE_CHI, 0, 80.0, {0, 0, 0}}, 4, true},
                      ModeCase{"psi", {GCX_MODE_PSI, 0, 25.0, {1, 0, 0}}, 4, true}),
    [](const ::testing::TestParamInfo<ModeCase> &info) { return std::string(info.param.name); });

// With U = I, (2 0 0) bisects at phi 0 and chi 0: the diffraction vector
// along x, the scattering plane x-y, the omega axis z.
TEST(Psi, FollowsItsDefinition) {
    // With U = I, (2 0 0) lies along x, so its first bisecting candidate has phi and chi at 0.
    unrestricted_limits();
    const gcx_orientation o = turned(cubic(kSilicon), {0, 0, 1}, 0.0);
    const Found f = angles_for(o, {2, 0, 0});
    ASSERT_EQ(f.chosen, 0);
    const float *at = f.candidates[0].angles;
    EXPECT_NEAR(at[2], 0.0f, 1e-4);
    EXPECT_NEAR(at[3], 0.0f, 1e-4);
    const struct {
        Hkl ref;
        double psi;
    } cases[] = {
        {{0, 1, 0}, 0.0},   // in the scattering plane, along z x Q
        {{0, 0, 1}, 90.0},  // along the omega axis
        {{0, -1, 0}, 180.0},
        {{1, 0, -1}, -90.0},  // its part across Q counts
    };
    // The references (0 1 0) and (0 -1 0) are half a turn apart, and (0 0 1) is a quarter turn
    // from both. For (1 0 -1) only the -z part counts, which gives -90.
    for (const auto &c : cases) EXPECT_TRUE(same_angle(psi_at(o, at, c.ref), c.psi, 1e-4));
    // No azimuth about a reference along Q.
    EXPECT_TRUE(std::isnan(psi_at(o, at, {4, 0, 0})));
}

// A circle the mode leaves free stays where it stands; chi held at 0 with a
// reflection in the equator leaves omega bisecting.
TEST(FreeAngles, StayOrBisect) {
    // With U = I, (0 0 4) lies on phi's axis, so no phi moves it; every candidate keeps the phi of
    // `from`, 33.
    unrestricted_limits();
    const gcx_orientation o = turned(cubic(kSilicon), {0, 0, 1}, 0.0);
    const float from[4] = {0.0f, 0.0f, 33.0f, 0.0f};
    const Found axis = angles_for(o, {0, 0, 4}, bisecting(), from);
    ASSERT_EQ(axis.ier, 0);
    for (const gcx_candidate &c : axis.candidates) EXPECT_TRUE(same_angle(c.angles[2], 33.0, 1e-4));

    // (1 1 0) has no z part, so chi held at 0 still reaches it. Omega then bisects, giving four
    // sets.
    const Found equator = angles_for(o, {1, 1, 0}, {GCX_MODE_CHI, 0, 0.0, {}});
    ASSERT_EQ(equator.ier, 0);
    EXPECT_EQ(equator.candidates.size(), 4u);
    for (const gcx_candidate &c : equator.candidates) {
        EXPECT_TRUE(same_angle(c.angles[3], 0.0, 1e-4));
        EXPECT_TRUE(same_angle(2.0 * c.angles[1], c.angles[0], 1e-3));
        expect_hkl(hkl_at(o, c.angles), {1, 1, 0}, 1e-5);
    }
}

// ---- The orientation from measured reflections ------------------------------

// The reflections a crystal shows at its own chosen angles, as measured.
gcx_reflection measured(const gcx_orientation &o, Hkl hkl) {
    // Uses the chosen candidate's angles as a measurement; at() throws if nothing was chosen.
    const Found f = angles_for(o, hkl);
    EXPECT_EQ(f.ier, 0);
    gcx_reflection r{{hkl[0], hkl[1], hkl[2]}, o.wavelength, {}};
    std::memcpy(r.angles, f.candidates.at(f.chosen).angles, sizeof r.angles);
    return r;
}

// For each cell the UB is recovered from two reflections to 1e-6. Then a third reflection gives
// the same candidates in the same order.
TEST(Orientation, TwoReflectionsMeasuredAtTheirAnglesGiveTheUbBack) {
    unrestricted_limits();
    for (const auto &cell : kCells) {
        SCOPED_TRACE(::testing::PrintToString(cell));
        const gcx_orientation truth = turned(cell, {-0.2, 0.7, 0.4}, 128.0);
        const gcx_reflection first = measured(truth, {1, 0, 1});
        const gcx_reflection second = measured(truth, {0, 1, -1});
        gcx_orientation o = cell_record(cell);
        int32_t ier = -1;
        gcx_orientation_from_two(&o, &first, &second, &ier);
        ASSERT_EQ(ier, 0);
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(o.ub[k], truth.ub[k], 1e-6) << k;
        const Found a = angles_for(truth, {1, 2, 1}), b = angles_for(o, {1, 2, 1});
        ASSERT_EQ(a.candidates.size(), b.candidates.size());
        for (size_t i = 0; i < a.candidates.size(); ++i)
            for (int k = 0; k < 4; ++k)
                EXPECT_TRUE(same_angle(a.candidates[i].angles[k], b.candidates[i].angles[k], 1e-3));
    }
}

// Five non-coplanar reflections fit both UB and the cell: starting from a cubic 5.0 guess, they
// recover the wide-angle triclinic cell to 1e-4 and the residual falls below 1e-6.
TEST(Orientation, RefinementFitsUbAndCellAndRefusesPlanarSets) {
    unrestricted_limits();
    const gcx_orientation truth = turned(kCells[5], {0.6, 0.1, -0.3}, 63.0);
    std::vector<gcx_reflection> r;
    for (const Hkl &hkl : std::vector<Hkl>{{1, 0, 0}, {0, 1, 1}, {1, -1, 1}, {2, 1, 0}, {0, 0, 2}})
        r.push_back(measured(truth, hkl));

    gcx_orientation o = cell_record(cubic(5.0));  // the cell need not be known
    double residual = -1.0, cell[6] = {};
    int32_t ier = -1;
    gcx_orientation_refine(&o, r.data(), static_cast<int32_t>(r.size()), &residual, cell, &ier);
    ASSERT_EQ(ier, 0);
    EXPECT_LT(residual, 1e-6);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(cell[k], kCells[5][k], 1e-4) << k;
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(o.ub[k], truth.ub[k], 1e-6) << k;

    // A reflection read 0.05 degree off shows in the residual.
    r[2].angles[1] += 0.05f;
    // A null cell output is accepted; only the residual is read here.
    gcx_orientation_refine(&o, r.data(), static_cast<int32_t>(r.size()), &residual, nullptr, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_GT(residual, 1e-5);
    EXPECT_LT(residual, 1e-3);

    // (h k 0) only: no orientation; fewer than three: refused. The UB stays.
    const gcx_orientation before = o;
    std::vector<gcx_reflection> planar;
    for (const Hkl &hkl : std::vector<Hkl>{{1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, -1, 0}})
        planar.push_back(measured(truth, hkl));
    // All four have l = 0, so they lie in one plane and fix no orientation.
    gcx_orientation_refine(&o, planar.data(), 4, &residual, nullptr, &ier);
    EXPECT_EQ(ier, GCX_ERR_BAD_REFLECTIONS);
    // Two reflections are fewer than the refinement accepts.
    gcx_orientation_refine(&o, r.data(), 2, &residual, nullptr, &ier);
    EXPECT_EQ(ier, GC_OS_INVALID_PARAMETER);
    EXPECT_EQ(std::memcmp(&o, &before, sizeof o), 0);
}

TEST(Orientation, ParallelReflectionsDefineNone) {
    gcx_orientation o = cell_record(cubic(kSilicon));
    gcx_reflection second = kSilicon004;
    // (0 0 8) is parallel to (0 0 4), so the pair fixes no rotation about their common direction.
    second.hkl[2] = 8;  // the same direction in the lattice
    int32_t ier = -1;
    gcx_orientation_from_two(&o, &kSilicon004, &second, &ier);
    EXPECT_EQ(ier, GCX_ERR_BAD_REFLECTIONS);
    // state is a set of bits, and the UB bit stays clear after the refusal.
    EXPECT_EQ(o.state & GCX_ORIENTATION_UB, 0);
}

// ---- Verdicts and the candidate a drive takes -------------------------------

TEST(Verdicts, AreTheLimitCheckOfADrive) {
    // Each candidate's verdict must equal a plain target check of its angles: the same count, the
    // same refusal codes in the same order, and allowed exactly when none.
    const Found f = angles_for(silicon(), {1, 1, 1});  // the limits at load
    ASSERT_EQ(f.candidates.size(), 8u);
    for (const gcx_candidate &c : f.candidates) {
        int32_t failures[5] = {}, count = -1, ier = -1;
        gcx_check_target(c.angles, 0, failures, 5, &count, &ier);
        ASSERT_EQ(c.nrefused, count);
        for (int i = 0; i < count; ++i) EXPECT_EQ(c.refused[i], failures[i]);
        EXPECT_EQ(c.allowed, count == 0 ? 1 : 0);
    }
    // Omega half a turn from bisecting is beyond its limits and the coupled pair.
    const int32_t allowed[8] = {1, 1, 0, 0, 0, 0, 1, 1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(f.candidates[i].allowed, allowed[i]) << i;
    EXPECT_EQ(f.candidates[2].nrefused, 2);
    // Index 1 of candidate 2's refusals is its second refusal, the coupled limit.
    EXPECT_EQ(refusal(f.candidates[2], 1), "Attempt to drive into OMEGA-2THETA collision limit");
    EXPECT_EQ(f.chosen, 0);

    // Limits that leave 2-theta 30..110 refuse every candidate.
    const float low[5] = {30.0f, -57.5f, 0.0f, 0.0f, -58.0f},
                high[5] = {110.0f, 57.5f, 0.0f, 0.0f, 58.0f};
    gcsetlimits(low, high);
    const Found none = angles_for(silicon(), {1, 1, 1});
    EXPECT_EQ(none.ier, GCX_ERR_ALL_REFUSED);
    EXPECT_EQ(none.chosen, -1);
    EXPECT_EQ(none.candidates.size(), 8u);
}

// The choice is the candidate whose largest single-circle travel is least. For the tie, both
// candidates 0 and 6 move chi by 90 (12.2155 + 77.7845 and -167.7845 + 77.7845). From -78.5,
// candidate 6 moves chi only 89.28 against 90.72, so it wins.
TEST(Verdicts, ChoiceTakesTheLeastLargestTravelThenPositiveTwoTheta) {
    unrestricted_limits();
    const gcx_orientation o = silicon();
    const struct {
        const char *name;
        Angles from;
        int32_t chosen;
    } cases[] = {
        {"from home", {0, 0, 0, 0}, 0},
        {"standing at the second", {28.4426f, 14.2213f, -119.1713f, 167.7845f}, 1},
        // Chi 90 degrees from both the first and the seventh: 2-theta above 0 wins.
        {"a tie", {0.0f, 0.0f, 60.8287f, -77.7845f}, 0},
        {"nearer the seventh", {0.0f, 0.0f, 60.8287f, -78.5f}, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(angles_for(o, {1, 1, 1}, bisecting(), c.from.data()).chosen, c.chosen);
    }
    // Without from, the circles stand at the stored angle set.
    const Angles second{28.4426f, 14.2213f, 240.8287f, 167.7845f};
    // With a null `from`, the search reads the session's stored angles. This write stays in the
    // session after the test.
    std::memcpy(gonioctl::g_session.controller.angles, second.data(), sizeof second);
    EXPECT_EQ(angles_for(o, {1, 1, 1}, bisecting(), nullptr).chosen, 1);
}

TEST(Verdicts, TravelFollowsTheDrivesRoutes) {
    unrestricted_limits();
    // 2-theta never passes 180: from 150 to -28 it goes back through 0.
    const float from[4] = {150.0f, 0.0f, 0.0f, 0.0f};
    const Found f = angles_for(silicon(), {1, 1, 1}, bisecting(), from);
    EXPECT_NEAR(f.candidates[4].travel[0], -28.4426f - 150.0f, 1e-3);
    EXPECT_NEAR(f.candidates[0].travel[0], 28.4426f - 150.0f, 1e-3);
    // A circle already at its angle does not move.
    const float at[4] = {28.4426f, 14.2213f, 60.8287f, 12.2155f};
    const Found g = angles_for(silicon(), {1, 1, 1}, bisecting(), at);
    for (const float t : g.candidates[0].travel) EXPECT_EQ(t, 0.0f);
}

// Goniometers without chi: U = I puts (h k 0) in the equator, chi 0.
TEST(NoChiCircle, HoldsTheFixedChiAndNamesTheChiAReflectionNeeds) {
    unrestricted_limits();
    // Goniometer types 2 and 4, set in the session, leave these checks without a chi circle.
    for (const int32_t type : {2, 4}) {
        SCOPED_TRACE(type);
        gcset_goniometer(&type);
        gcx_orientation o = turned(cubic(kSilicon), {0, 0, 1}, 0.0);
        const Found equator = angles_for(o, {1, 1, 0});
        EXPECT_EQ(equator.ier, 0);
        ASSERT_GE(equator.chosen, 0);
        // Only candidates with chi at 0 can be allowed.
        for (const gcx_candidate &c : equator.candidates)
            EXPECT_EQ(c.allowed == 1, same_angle(c.angles[3], 0.0, 1e-3));

        const Found tilted = angles_for(o, {1, 1, 1});
        EXPECT_EQ(tilted.ier, GCX_ERR_NO_CHI);
        EXPECT_EQ(tilted.chosen, -1);
        ASSERT_FALSE(tilted.candidates.empty());
        EXPECT_EQ(refusal(tilted.candidates[0], 0),
                  "Reflection needs a chi the goniometer cannot set: needs chi 35.2644");

        // A cradle fixed at that chi reaches it, and (h k l) is read at the fixed chi.
        int32_t ier = -1;
        // Gives a fixed chi of 35.26439, which sets no senses and no zeros. The same U = I UB is
        // then set again before the search.
        gcx_orientation_set_conventions(&o, nullptr, nullptr, 35.26439, &ier);
        gcx_orientation_set_ub(&o, turned(cubic(kSilicon), {0, 0, 1}, 0.0).ub, &ier);
        const Found fixed = angles_for(o, {1, 1, 1});
        EXPECT_EQ(fixed.ier, 0);
        float angles[4];
        std::memcpy(angles, fixed.candidates.at(fixed.chosen).angles, sizeof angles);
        // A reading for a chi the goniometer lacks must not change the (h k l) computed at the
        // fixed chi.
        angles[3] = 123.0f;  // whatever the controller says of a chi it lacks
        expect_hkl(hkl_at(o, angles), {1, 1, 1}, 1e-5);
    }
}

// ---- Refusals without candidates ---------------------------------------------

TEST(Refusals, EachHasItsStatusAndNoCandidates) {
    // Every case must return its status with no candidates listed and chosen at -1.
    unrestricted_limits();
    const gcx_orientation aligned =
        turned(cubic(kSilicon), {0, 0, 1}, 0.0);  // (0 0 l) on phi's axis
    // An initialised record that has no lattice, wavelength or UB.
    gcx_orientation empty;
    int32_t ier = -1;
    gcx_orientation_init(&empty, &ier);
    const struct {
        const char *name;
        const gcx_orientation *o;
        Hkl hkl;
        gcx_mode mode;
        int32_t ier;
    } cases[] = {
        {"beyond the wavelength", &aligned, {8, 8, 8}, bisecting(), GCX_ERR_UNREACHABLE},
        {"omega off the phi axis",
         &aligned,
         {0, 0, 4},
         {GCX_MODE_OMEGA, 0, 50.0, {}},
         GCX_ERR_NO_SOLUTION},
        {"chi 0 out of the equator",
         &aligned,
         {1, 1, 1},
         {GCX_MODE_CHI, 0, 0.0, {}},
         GCX_ERR_NO_SOLUTION},
        {"not oriented", &empty, {1, 1, 1}, bisecting(), GCX_ERR_NOT_ORIENTED},
        {"psi about itself",
         &aligned,
         {1, 1, 1},
         {GCX_MODE_PSI, 0, 0.0, {2, 2, 2}},
         GC_OS_INVALID_PARAMETER},
        {"unknown mode", &aligned, {1, 1, 1}, {7, 0, 0.0, {}}, GC_OS_INVALID_PARAMETER},
        {"(0 0 0)", &aligned, {0, 0, 0}, bisecting(), GC_OS_INVALID_PARAMETER},
        {"not a number", &aligned, {1, std::nan(""), 1}, bisecting(), GC_OS_INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Found f = angles_for(*c.o, c.hkl, c.mode);
        EXPECT_EQ(f.ier, c.ier);
        EXPECT_TRUE(f.candidates.empty());
        EXPECT_EQ(f.chosen, -1);
    }
}

// Each status has its own text, and all of them are of the refused kind.
TEST(Refusals, StatusValuesHaveTextsAndTheRefusedKind) {
    const struct {
        int32_t value;
        const char *text;
    } cases[] = {
        {GCX_ERR_UNREACHABLE, "Reflection out of reach at this wavelength (lambda / 2d above 1)"},
        {GCX_ERR_NO_SOLUTION, "No angles reach the reflection in this mode"},
        {GCX_ERR_NO_CHI, "Reflection needs a chi the goniometer cannot set"},
        {GCX_ERR_ALL_REFUSED, "Every angle set of the reflection is refused"},
        {GCX_ERR_NOT_ORIENTED, "Orientation incomplete: lattice, wavelength or UB matrix not set"},
        {GCX_ERR_BAD_REFLECTIONS,
         "Reflections define no orientation: parallel, or all in one plane"},
        {GCX_ERR_MISMATCH,
         "Orientation reflections disagree with the lattice: check circle senses and indices"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(status_text(c.value), c.text);
        EXPECT_EQ(gcx_status_kind(c.value), GCX_KIND_REFUSED);
    }
}

// ---- A line in (h k l) --------------------------------------------------------

TEST(HklLine, ChecksEveryPointFromWhereThePreviousLeftTheCircles) {
    // A line from (1 1 1) is cut into `intervals` equal steps. Each point is checked from where
    // the previous point left the circles, and its angles are written to path until the first
    // point that fails.
    const gcx_orientation o = silicon();
    const struct {
        const char *name;
        bool limits_at_load;
        Hkl end;
        int32_t intervals;
        int32_t first_bad;
        int32_t ier;
    } cases[] = {
        {"within the limits", true, {3, 3, 3}, 2, -1, 0},
        {"2-theta of (4 4 4) beyond its limit", true, {4, 4, 4}, 3, 3, GCX_ERR_ALL_REFUSED},
        {"(5 5 5) beyond the wavelength", false, {8, 8, 8}, 7, 4, GCX_ERR_UNREACHABLE},
        {"a single point", true, {9, 9, 9}, 0, -1, 0},
    };
    const Hkl start{1, 1, 1};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.limits_at_load) {
            const float low[5] = {-110.0f, -57.5f, 0.0f, 0.0f, -58.0f};
            const float high[5] = {110.0f, 57.5f, 0.0f, 0.0f, 58.0f};
            gcsetlimits(low, high);
        } else {
            unrestricted_limits();
        }
        // The -999 sentinel marks slots not written; the path has room for ten points.
        std::vector<float> path(4 * 10, -999.0f);
        int32_t first_bad = -2, ier = -2;
        gcx_check_hkl_line(&o, start.data(), c.end.data(), c.intervals, nullptr, kHome, path.data(),
                           10, &first_bad, &ier);
        EXPECT_EQ(ier, c.ier);
        EXPECT_EQ(first_bad, c.first_bad);
        // Each point checked is the chosen candidate from where the drive left the last.
        const int32_t checked = c.first_bad < 0 ? c.intervals + 1 : c.first_bad;
        float here[4] = {0, 0, 0, 0};
        for (int32_t i = 0; i < checked; ++i) {
            // t is 0 when there are zero intervals, so no division by zero occurs.
            const double t = c.intervals > 0 ? static_cast<double>(i) / c.intervals : 0.0;
            const Hkl p{start[0] + (c.end[0] - start[0]) * t, start[1] + (c.end[1] - start[1]) * t,
                        start[2] + (c.end[2] - start[2]) * t};
            const Found f = angles_for(o, p, bisecting(), here);
            ASSERT_GE(f.chosen, 0);
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(path[4 * i + k], f.candidates[f.chosen].angles[k], 1e-4);
            std::memcpy(here, &path[4 * i], sizeof here);
        }
        // The slot just after the last point written must still hold the sentinel.
        EXPECT_EQ(path[4 * checked], -999.0f);
    }
    int32_t first_bad = -2, ier = -2;
    // A negative number of intervals is refused before anything is checked.
    gcx_check_hkl_line(&o, start.data(), start.data(), -1, nullptr, kHome, nullptr, 0, &first_bad,
                       &ier);
    EXPECT_EQ(ier, GC_OS_INVALID_PARAMETER);
}

// ---- Where a drive really stops ------------------------------------------------

TEST(Reached, EachCircleMovesByTheDistanceTheDriveWrites) {
    // The drive writes each target to a fixed number of decimals and leaves a circle where it
    // stands when the change is small. Type 3 uses three decimals, so 22.34567 becomes 22.346; a
    // step of 0.009 stays, and 0.0149 moves to 10.015. Type 4 uses four decimals.
    unrestricted_limits();
    const gcx_orientation o = silicon();
    const struct {
        const char *name;
        int32_t type;
        Angles from, target, reached;
    } cases[] = {
        {"within 0.01 stays", 3, {10, 5, 0, 0}, {10.009f, 5, 0, 0}, {10, 5, 0, 0}},
        {"three decimals", 3, {10, 5, 0, 0}, {22.34567f, 5, 0, 0}, {22.346f, 5, 0, 0}},
        {"just past the threshold", 3, {10, 5, 0, 0}, {10.0149f, 5, 0, 0}, {10.015f, 5, 0, 0}},
        {"type 4: within 0.001 stays", 4, {10, 5, 0, 0}, {10, 5.0009f, 0, 0}, {10, 5, 0, 0}},
        {"type 4: four decimals",
         4,
         {10, 5, 0, 0},
         {22.34567f, 5.0015f, 0, 0},
         {22.3457f, 5.0015f, 0, 0}},
        {"type 2: chi stays", 2, {10, 5, 0, 0}, {10, 5, 0, 30}, {10, 5, 0, 0}},
        {"phi the short way round", 3, {10, 5, 350, 0}, {10, 5, 10, 0}, {10, 5, 10, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The goniometer type is session state, so later tests see the last type set here.
        gcset_goniometer(&c.type);
        float reached[4];
        Hkl hkl{}, want{1, 1, 1};
        double error = -1.0;
        int32_t ier = -1;
        gcx_reached_target(&o, want.data(), c.target.data(), c.from.data(), reached, hkl.data(),
                           &error, &ier);
        ASSERT_EQ(ier, 0);
        for (int k = 0; k < 4; ++k) EXPECT_TRUE(same_angle(reached[k], c.reached[k], 2e-5)) << k;
        // The (h k l) reported must be exactly that of the reached angles. Below, the error is its
        // distance from (1 1 1).
        expect_hkl(hkl, hkl_at(o, reached), 1e-12);
        EXPECT_NEAR(error,
                    std::sqrt((hkl[0] - 1) * (hkl[0] - 1) + (hkl[1] - 1) * (hkl[1] - 1) +
                              (hkl[2] - 1) * (hkl[2] - 1)),
                    1e-12);
    }
}

// The chosen angles carry more decimals than the drive writes. Rounding leaves an error that is
// above 0 but below 1e-4.
TEST(Reached, TheChosenAnglesOfAReflectionLeaveASmallHklError) {
    const gcx_orientation o = silicon();
    const Found f = angles_for(o, {1, 1, 3});
    const float from[4] = {1.23456f, 2.34567f, 3.45678f, 4.56789f};
    float reached[4];
    Hkl hkl{};
    const Hkl want{1, 1, 3};
    double error = -1.0;
    int32_t ier = -1;
    gcx_reached_target(&o, want.data(), f.candidates[f.chosen].angles, from, reached, hkl.data(),
                       &error, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_GT(error, 0.0);  // the targets carry more decimals than the drive writes
    EXPECT_LT(error, 1e-4);
}

// ---- The host's pointers ---------------------------------------------------------

TEST(HostPointers, NullOutputsAreToleratedAndMissingInputsRefused) {
    const gcx_orientation o = silicon();
    const Hkl hkl{1, 1, 1};
    int32_t ier = -1;
    // A null mode, a null `from` and all the null outputs are accepted, as long as the required
    // inputs are given.
    gcx_angles_for_hkl(&o, hkl.data(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &ier);
    EXPECT_EQ(ier, 0);
    gcx_hkl_for_angles(&o, kHome, nullptr, nullptr, nullptr, &ier);
    EXPECT_EQ(ier, 0);
    gcx_reached_target(&o, hkl.data(), kHome, nullptr, nullptr, nullptr, nullptr, &ier);
    EXPECT_EQ(ier, 0);

    gcx_angles_for_hkl(nullptr, hkl.data(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &ier);
    EXPECT_EQ(ier, GC_OS_INVALID_PARAMETER);
    gcx_orientation_init(nullptr, &ier);
    EXPECT_EQ(ier, GC_OS_INVALID_PARAMETER);
    gcx_orientation_from_two(nullptr, &kSilicon004, &kSilicon220, &ier);
    EXPECT_EQ(ier, GC_OS_INVALID_PARAMETER);
    gcx_hkl_for_angles(&o, nullptr, nullptr, nullptr, nullptr, &ier);
    EXPECT_EQ(ier, GC_OS_INVALID_PARAMETER);
    // A record never made by gcx_orientation_init is not one.
    gcx_orientation zeroed{};
    // An all-zero record has no mark from gcx_orientation_init, so it is refused.
    gcx_orientation_set_wavelength(&zeroed, 1.0, &ier);
    EXPECT_EQ(ier, GC_OS_INVALID_PARAMETER);

    // A refusal text cut to its buffer tells its whole length.
    gcset_goniometer(std::array<int32_t, 1>{2}.data());
    const Found f = angles_for(turned(cubic(kSilicon), {0, 0, 1}, 0.0), {1, 1, 1});
    ASSERT_FALSE(f.candidates.empty());
    char small[10];
    // The return value is the full length of the text, even though the buffer is too small to hold
    // it.
    const int32_t n = gcx_candidate_refusal(&f.candidates[0], 0, small, sizeof small);
    EXPECT_EQ(n, static_cast<int32_t>(refusal(f.candidates[0], 0).size()));
    // Ten bytes hold nine characters and the terminator.
    EXPECT_EQ(std::string(small), "Reflectio");
    // An index past the candidate's refusals gives a length of 0.
    EXPECT_EQ(gcx_candidate_refusal(&f.candidates[0], 5, small, sizeof small), 0);
}

}  // namespace
