// SPDX-License-Identifier: LGPL-2.1-or-later
// Software limits: the limits block, its read-out and the limit commands.
#include "ops/limits.h"

#include <cmath>
#include <cstdint>
#include <string_view>

#include "base/format.h"
#include "base/report.h"
#include "base/session.h"
#include "base/text.h"
#include "protocol/line.h"

namespace gonioctl {

namespace {

// Range shown for an unrestricted circle, in the order 2-theta, omega, phi, chi.
constexpr float kFullLow[4] = {-360.0f, -360.0f, -360.0f, -360.0f};
constexpr float kFullHigh[4] = {360.0f, 360.0f, 360.0f, 360.0f};

constexpr int32_t kCommandLen = 40;

// Sends one limit command; the controller answers nothing. Setting the
// limits has no status to return: a command that did not reach the
// controller is told in the error report (trace level 1 and up), and the
// others still go.
void send_limit_command(const char (&command)[kCommandLen]) {
    const int32_t status = send_line(as_text(command));
    if (status != 0) report_error(status, "GCSETLIMITS: limit command not sent");
}

// The pairs in the order of the limit arrays, named as the error texts name them.
constexpr std::string_view kPairNames[5] = {"2THETA", "OMEGA", "PHI", "CHI", "OMEGA-2THETA"};

// A bound that is not a finite number would go out as a field of '*' and,
// stored, would refuse every later move: such a pair is neither stored nor
// sent, and the error report (trace level 1 and up) says which pair was kept.
bool pair_is_finite(const float low[5], const float high[5], int32_t k) {
    if (std::isfinite(low[k]) && std::isfinite(high[k])) return true;
    char label[80];
    FieldWriter w(label);
    w.lit("GCSETLIMITS: ").lit(kPairNames[k]).lit(" limit not finite, previous pair kept");
    report_error(GC_OS_INVALID_PARAMETER, w.text());
    return false;
}

}  // namespace

void get_limits(float low[5], float high[5]) {
    const LimitsBlock &b = g_session.limits;
    const float lo[5] = {b.tth_low, b.omega_low, b.phi_low, b.chi_low, b.coupled_low};
    const float hi[5] = {b.tth_high, b.omega_high, b.phi_high, b.chi_high, b.coupled_high};
    for (int k = 0; k < 5; ++k) {
        low[k] = lo[k];
        high[k] = hi[k];
    }
}

void set_limits(const float low[5], const float high[5]) {
    LimitsBlock &b = g_session.limits;
    float *const lo[5] = {&b.tth_low, &b.omega_low, &b.phi_low, &b.chi_low, &b.coupled_low};
    float *const hi[5] = {&b.tth_high, &b.omega_high, &b.phi_high, &b.chi_high, &b.coupled_high};
    bool usable[5];
    for (int32_t k = 0; k < 5; ++k) {
        usable[k] = pair_is_finite(low, high, k);
        if (!usable[k]) continue;
        *lo[k] = low[k];
        *hi[k] = high[k];
    }

    char command[kCommandLen];
    const int32_t n = circles_in_use(g_session.controller);
    for (int32_t k = 0; k < n; ++k) {
        if (!usable[k]) continue;
        FieldWriter w(command);
        w.lit("B").i(axis_number(k), 1).lit(",").f(low[k], 8, 3).f(high[k], 8, 3).chr('\r');
        send_limit_command(command);
    }
    if (!usable[4]) return;
    FieldWriter w(command);
    w.lit("L ").f(low[4], 8, 3).f(high[4], 8, 3).chr('\r');
    send_limit_command(command);
}

void get_full_limits(float low[5], float high[5]) {
    get_limits(low, high);
    for (int k = 0; k < 4; ++k) {
        if (low[k] == 0.0f && high[k] == 0.0f) {
            low[k] = kFullLow[k];
            high[k] = kFullHigh[k];
        }
    }
}

}  // namespace gonioctl
