// SPDX-License-Identifier: LGPL-2.1-or-later
// Drive request: turns target angles into speed-and-move, oscillation,
// rotation and counting commands, with the closing line that waits for the
// motion, switches the shutter and detector lines and asks for the angles.
#include "ops/drive.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <span>
#include <string_view>

#include "base/callbacks.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/session.h"
#include "base/text.h"
#include "ops/angles.h"
#include "ops/collision.h"
#include "ops/flags.h"
#include "ops/settle.h"
#include "ops/wait.h"
#include "protocol/line.h"
#include "protocol/query.h"
#include "protocol/splitter.h"

namespace gonioctl {

namespace {

constexpr int32_t kScanCommandLen = 120;
constexpr int32_t kSingleCommandLen = 32;
constexpr int32_t kNumberTextLen = 32;

// Indexes of the circles in the angle and speed arrays.
constexpr int32_t kTwoTheta = axis_index(GC_CIRCLE_2THETA);
constexpr int32_t kOmega = axis_index(GC_CIRCLE_OMEGA);
constexpr int32_t kPhi = axis_index(GC_CIRCLE_PHI);
constexpr int32_t kChi = axis_index(GC_CIRCLE_CHI);
constexpr float kNoSpeed = 1.0E-32f;

// What the controller appends to every drive: report the angles.
constexpr std::string_view kAngleRequest = " U0,0.\r";

// Distance below which a circle is taken to stand at its target.
float move_threshold(int32_t type) {
    return type == 4 ? 0.001f : 0.01f;
}

// Signed distance from the current angle to the target measured so that the
// move never passes through the cut reference.
float signed_distance(int32_t k, float current) {
    const float ref = g_session.drive.cut_refs[k];
    return reduce_angle(g_session.drive.targets[k] - ref) - reduce_angle(current - ref);
}

// One fixed-point field written into text and stripped of its leading
// blanks: its significant part.
std::string_view left_justified(std::span<char> text, double v, int32_t w, int32_t d) {
    FieldWriter(text).f(v, w, d);
    left_justify(text);
    return significant(as_text(text));
}

// ('S',I1,TR1,F10.5) for phi, then CR.
void send_phi_speed(int32_t &ier) {
    char command[kSingleCommandLen];
    FieldWriter(command)
        .lit("S")
        .i(GC_CIRCLE_PHI, 1)
        .tr(1)
        .f(g_session.drive.speeds[kPhi], 10, 5)
        .chr('\r');
    ier = send_commands(as_text(command));
}

// "S<n> <speed> A<n> <delta>" with both numbers left-justified, then CR.
void send_speed_and_move(int32_t circle, float speed, float delta, int32_t type, int32_t &ier) {
    char command[kSingleCommandLen];
    char number[kNumberTextLen];
    FieldWriter w(command);
    w.lit("S").i(circle, 1).tr(1).lit(left_justified(number, speed, 10, 5));
    w.lit(" A").i(circle, 1).tr(1);
    w.lit(type == 4 ? left_justified(number, delta, 9, 4) : left_justified(number, delta, 8, 3));
    w.chr('\r');
    ier = send_commands(as_text(command));
}

// Phi rotation: the phi-rotation speed goes out at once; the line turns phi
// once with the detector gate and the shutter around it.
bool phi_rotation(int32_t &ier) {
    char command[kSingleCommandLen];
    FieldWriter(command).lit("S3,").f(g_session.drive.speeds[kPhi], 10, 5).chr('\r');
    ier = send_commands(as_text(command));
    if (ier != 0) return false;
    FieldWriter(g_session.drive.buffer)
        .lit("W+7 WA")
        .tr(1)
        .i(g_session.flags.lead_delay, 5)
        .lit(" W+3 W+1 M+3,1 W-1 WA")
        .tr(1)
        .i(10, 5)
        .lit(" W-7 WA 10 U0,0.")
        .chr('\r');
    g_session.drive.moving_mask = 1 << kPhi;
    return true;
}

}  // namespace

bool asks_for_angles(std::string_view line) {
    return significant(line).find("U0,0.") != npos;
}

namespace {

// Sends the drive buffer as one command line per command; once the
// controller has it, the records that end the drive are owed.
void send_drive_buffer(int32_t &ier) {
    const std::string_view line = as_text(g_session.drive.buffer);
    ier = send_commands(line);
    if (ier == 0) drive_records_owed(0, asks_for_angles(line));
}

// Oscillation over the first circle that has to move. Returns false when no
// circle has to move (the request goes on as a plain move); otherwise the
// oscillation line is in the drive buffer or ier tells why it is not.
bool oscillation(const float current[4], int32_t nreadings, int32_t flags, int32_t type,
                 int32_t &ier) {
    int32_t k = 0;
    float d = 0.0f;
    for (; k < 4; ++k) {
        d = signed_distance(k, current[k]);
        if (std::fabs(d) > move_threshold(type)) break;
    }
    if (k == 4) return false;

    const float size = std::fabs(d);
    const int32_t n = size <= 10.0f ? 1 : static_cast<int32_t>(std::ceil(size / 10.0f));
    const double per_scan = std::round(static_cast<double>(nreadings) / n);
    if (!fits_i(static_cast<int64_t>(per_scan), 6)) {
        ier = GC_OS_INVALID_PARAMETER;  // readings per sub-scan that no field holds
        return true;
    }
    char scan_command[kScanCommandLen];
    FieldWriter(scan_command)
        .lit(" O")
        .i(axis_number(k), 1)
        .f(d, 8, 3)
        .f(size / n, 8, 3)
        .i(static_cast<int64_t>(per_scan), 6);

    // The line is built aside so that a line too long for the drive buffer
    // leaves the kept line of the previous request intact.
    char line[kDriveBufferLen];
    build_flag_line(as_text(scan_command), flags, axis_number(k), d, line, ier);
    if (ier != 0) return true;
    append_command(kAngleRequest, line);
    if (as_text(line).find('\r') == npos) {
        ier = raise_error(GC_ERR_LINE_TOO_LONG);
        return true;
    }
    std::copy(std::begin(line), std::end(line), g_session.drive.buffer);
    g_session.drive.moving_mask = 1 << k;
    return true;
}

// What a plain move sends for a circle that has a speed, at distance d:
// nothing, the phi speed command (phi standing at its target on type 3) or a
// speed-and-move.
enum class PlainStep { None, PhiSpeed, Move };

PlainStep plain_step(int32_t k, float d, int32_t type) {
    if (std::fabs(d) <= move_threshold(type))
        return type == 3 && k == kPhi ? PlainStep::PhiSpeed : PlainStep::None;
    if (type != 3 && k == kChi) return PlainStep::None;  // no chi circle on these types
    return PlainStep::Move;
}

// Speed of a speed-and-move, given the circles commanded so far (mask, k's
// own bit included): omega moving together with 2-theta goes no faster than
// 2-theta.
float move_speed(int32_t k, int32_t mask) {
    const float v = g_session.drive.speeds[k];
    const bool with_two_theta = (mask & (1 << kTwoTheta)) != 0;
    return k == kOmega && with_two_theta ? std::fmin(g_session.drive.speeds[kTwoTheta], v) : v;
}

// Speeds go out as F10.5.
bool speed_fits(float v) {
    return fits_f(v, 10, 5);
}

// True when every speed that plain_move would write fits its field. Only
// those are checked: the speed of a circle left alone never goes out.
// Sends and stores nothing.
bool plain_move_fits(const float current[4], int32_t type) {
    int32_t mask = 0;
    for (int32_t k = 0; k < 4; ++k) {
        if (!(g_session.drive.speeds[k] > kNoSpeed)) continue;
        const PlainStep step = plain_step(k, signed_distance(k, current[k]), type);
        if (step == PlainStep::None) continue;
        if (step == PlainStep::Move) mask |= 1 << k;
        const float v = step == PlainStep::Move ? move_speed(k, mask) : g_session.drive.speeds[k];
        if (!speed_fits(v)) return false;
    }
    return true;
}

// One speed-and-move command per circle that has a speed and stands away
// from its target. False when a transmission failed (ier set).
bool plain_move(const float current[4], int32_t type, int32_t &ier) {
    for (int32_t k = 0; k < 4; ++k) {
        if (!(g_session.drive.speeds[k] > kNoSpeed)) continue;
        const float d = signed_distance(k, current[k]);
        g_session.drive.deltas[k] = d;
        const PlainStep step = plain_step(k, d, type);
        if (step == PlainStep::PhiSpeed) {
            send_phi_speed(ier);
            if (ier != 0) return false;
        }
        if (step != PlainStep::Move) continue;
        send_speed_and_move(axis_number(k), move_speed(k, g_session.drive.moving_mask | 1 << k), d,
                            type, ier);
        if (ier != 0) return false;
        // Only a circle whose command the controller has is moving.
        g_session.drive.moving_mask |= 1 << k;
    }
    if (g_session.drive.moving_mask != 0) g_session.controller.override_value = 0;
    return true;
}

// ('I',I6,'C 0,',F10.3), then " D" when nothing moves, then CR. The
// readings are expected only once the controller has the command; a failed
// transmission ends the request with its status.
void counting_command(int32_t nreadings, float cvalue, int32_t &ier) {
    char command[kSingleCommandLen];
    FieldWriter w(command);
    w.lit("I").i(nreadings, 6).lit("C 0,").f(cvalue, 10, 3);
    if (g_session.drive.moving_mask == 0) w.lit(" D");
    w.chr('\r');
    ier = send_commands(as_text(command));
    if (ier != 0) return;
    g_session.controller.readings_outstanding = -nreadings;
    g_session.controller.reading_number = 1;
    g_session.controller.readings_received = 0;
    drive_records_owed(nreadings, false);
}

// The closing line around "D": waits for the motion, with the flag texts and
// the angle request. The scan circle is phi when phi moves, else omega.
void closing_line(int32_t flags) {
    char scan_command[kScanCommandLen];
    FieldWriter(scan_command).lit("D");
    const int32_t k = (g_session.drive.moving_mask & (1 << kPhi)) ? kPhi : kOmega;
    int32_t status = 0;
    build_flag_line(as_text(scan_command), flags, axis_number(k), g_session.drive.deltas[k],
                    g_session.drive.buffer, status);
    append_command(kAngleRequest, g_session.drive.buffer);
}

// Steps that may send or build something; returns with ier set on failure.
void request_body(const float angles[4], int32_t nreadings, float cvalue, const float speeds[4],
                  int32_t mode, int32_t flags, bool queued, int32_t &ier) {
    int32_t need_update = 0;
    get_need_update(need_update);
    if (need_update != 0) {
        ier = raise_error(GC_ERR_NEED_UPDATE);
        return;
    }

    const int32_t type = g_session.controller.gonio_type;
    for (int32_t k = 0; k < 4; ++k) {
        g_session.drive.speeds[k] = speeds[k];
        g_session.drive.targets[k] = reduce_angle(angles[k]);
    }

    // An earlier drive still on its way is waited for first: the angle read
    // below would wait behind its end anyway. When it does not end in time
    // the request reports that (or how the drive ended), not a collision.
    if (g_session.link.owed.drive_owed()) {
        settle_replies(reply_timeout(kQueryTimeout), ier);
        if (ier != 0) return;
    }

    // Whatever keeps the angles from being read (collision, time-out, a
    // garbled reply), the circles must not be driven from unknown places.
    read_angles(g_session.controller.angles, ier);
    if (ier != 0) {
        ier = raise_error(GC_ERR_COLLISION);
        return;
    }
    float current[4];
    for (int32_t k = 0; k < 4; ++k) current[k] = g_session.controller.angles[k];

    // Values are checked where they are about to be written, after the limit
    // check and before the first command goes out: a speed or count that does
    // not fit its field would go out as asterisks, and the controller would
    // keep whatever speed it had or start a count the host did not ask for.
    // Values that this request does not send are not looked at.
    const bool counting = type == 3 && cvalue > 0.0f && (flags & GC_FLAG_COUNT) && nreadings > 0;

    if (mode != GC_DRIVE_NO_MOTION) {
        // Targets that are not numbers fail the limit check.
        check_limits(g_session.drive.targets, 0, ier);
        if (ier != 0) return;

        // 2-theta and omega never pass 180; phi and chi take the shorter way
        // round, unless a chi of 180 is forbidden: then chi never passes it.
        g_session.drive.cut_refs[kTwoTheta] = 180.0f;
        g_session.drive.cut_refs[kOmega] = 180.0f;
        g_session.drive.cut_refs[kPhi] = reduce_angle(current[kPhi] + 180.0f);
        g_session.drive.cut_refs[kChi] = reduce_angle(current[kChi] + 180.0f);
        float chi180[4] = {g_session.drive.targets[kTwoTheta], g_session.drive.targets[kOmega],
                           g_session.drive.targets[kPhi], 180.0f};
        int32_t scratch = 0;
        check_limits(chi180, 0, scratch);
        if (scratch != 0) g_session.drive.cut_refs[kChi] = 180.0f;

        if (mode == GC_DRIVE_ROTATE_PHI) {
            // Only the phi speed goes out; no counting command is sent.
            if (!speed_fits(g_session.drive.speeds[kPhi])) {
                ier = GC_OS_INVALID_PARAMETER;
                return;
            }
            if (!phi_rotation(ier)) return;
            if (queued) return;
            send_drive_buffer(ier);
            return;
        }
        if (type == 2 || type == 4) {
            g_session.drive.cut_refs[kOmega] = reduce_angle(current[kOmega] + 180.0f);
            if (mode == GC_DRIVE_OSCILLATE && oscillation(current, nreadings, flags, type, ier)) {
                if (ier != 0 || queued) return;
                send_drive_buffer(ier);
                return;
            }
        }
        if (!plain_move_fits(current, type)) {
            ier = GC_OS_INVALID_PARAMETER;
            return;
        }
    }
    if (counting && !(fits_i(nreadings, 6) && fits_f(cvalue, 10, 3))) {
        ier = GC_OS_INVALID_PARAMETER;
        return;
    }

    if (mode != GC_DRIVE_NO_MOTION && !plain_move(current, type, ier)) return;
    if (counting) {
        counting_command(nreadings, cvalue, ier);
        if (ier != 0) return;
    }

    if (mode != GC_DRIVE_NO_MOTION) {
        closing_line(flags);
        if (queued) return;
    }
    if (trimmed_length(as_text(g_session.drive.buffer)) != 0) send_drive_buffer(ier);
}

}  // namespace

void drive_request(const float angles[4], int32_t nreadings, float cvalue, const float speeds[4],
                   int32_t mode, int32_t flags, bool queued, int32_t &ier) {
    g_session.drive.moving_mask = 0;
    ier = 0;
    if (!link_open()) return;
    // A request that moves nothing does not announce rest while an earlier
    // drive is still on its way (its end is still owed).
    const bool earlier_drive = g_session.link.owed.drive_owed();
    request_body(angles, nreadings, cvalue, speeds, mode, flags, queued, ier);
    if (g_session.drive.moving_mask != 0 || !earlier_drive)
        notify_motion(g_session.drive.moving_mask);
}

}  // namespace gonioctl
