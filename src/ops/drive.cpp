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

#include "base/angle.h"
#include "base/callbacks.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/numbers.h"
#include "base/session.h"
#include "base/text.h"
#include "ops/angle_reply.h"
#include "ops/angles.h"
#include "ops/collision.h"
#include "ops/flags.h"
#include "ops/route.h"
#include "ops/values.h"
#include "ops/wait.h"
#include "protocol/line.h"
#include "protocol/splitter.h"

namespace gonioctl {

namespace {

constexpr int32_t kScanCommandLen = 120;
constexpr int32_t kSingleCommandLen = 32;
constexpr int32_t kNumberTextLen = 32;

// A speed at or below this leaves a circle alone.
constexpr float kNoSpeed = 1.0E-32f;

// What the controller appends to every drive: report the angles.
constexpr std::string_view kAngleRequest = " U0,0.\r";

float signed_distance(int32_t k, float current) {
    return route_distance(current, g_session.drive.targets[k], g_session.drive.cut_refs[k]);
}

// Seconds a circle takes for a distance at a speed; none without a speed.
double move_seconds(float distance, float speed) {
    return speed > 0.0f ? std::fabs(distance) / speed : 0.0;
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
        .f(g_session.drive.speeds[kPhi], kSpeedField.w, kSpeedField.d)
        .chr('\r');
    ier = send_commands(as_text(command));
}

// "S<n> <speed> A<n> <delta>" with both numbers left-justified, then CR.
void send_speed_and_move(int32_t circle, float speed, float delta, int32_t type, int32_t &ier) {
    char command[kSingleCommandLen];
    char number[kNumberTextLen];
    FieldWriter w(command);
    w.lit("S").i(circle, 1).tr(1).lit(left_justified(number, speed, kSpeedField.w, kSpeedField.d));
    w.lit(" A").i(circle, 1).tr(1);
    w.lit(left_justified(number, delta, move_field(type).w, move_field(type).d));
    w.chr('\r');
    ier = send_commands(as_text(command));
}

// Where the line leaves each circle: its start moved by its distance as
// written (a full turn of phi brings it back), and, with a rewind, the scan
// circle k moved back by its scan distance as written. decimals: those of
// the move distances.
void plan_ends(int32_t flags, int32_t k, float scan_delta, int32_t decimals) {
    DriveState &d = g_session.drive;
    const int32_t type = g_session.controller.gonio_type;
    for (int32_t c = 0; c < 4; ++c)
        d.ends[c] = reduce_angle(static_cast<float>(d.start[c] + rounded(d.travel[c], decimals)));
    if (flags & GC_FLAG_REWIND) {
        const double half = scan_delta >= 0.0f ? 0.5 : -0.5;
        const int32_t r = move_field(type).d;
        const double back = -rounded(scan_delta + half, r) + rounded(half, r);
        d.ends[k] = reduce_angle(static_cast<float>(d.ends[k] + back));
    }
    d.ends_known = true;
}

// Phi rotation: the phi-rotation speed goes out at once; the line turns phi
// once with the detector gate and the shutter around it.
bool phi_rotation(int32_t &ier) {
    char command[kSingleCommandLen];
    const float speed = g_session.drive.speeds[kPhi];
    FieldWriter(command).lit("S3,").f(speed, kSpeedField.w, kSpeedField.d).chr('\r');
    ier = send_commands(as_text(command));
    if (ier != 0) return false;
    g_session.drive.travel[kPhi] = 360.0f;
    g_session.drive.sent_speeds[kPhi] = speed;
    g_session.drive.line_seconds =
        move_seconds(360.0f, speed) + std::max(g_session.flags.lead_delay, 0) / 1000.0 + 0.02;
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
    plan_ends(0, kPhi, 0.0f, 3);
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
    if (ier != 0) return;
    drive_records_owed(0, asks_for_angles(line), g_session.drive.line_seconds);
    g_session.drive.seconds += g_session.drive.line_seconds;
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
    if (!fits(per_scan, kReadingsField)) {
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
    // The scan runs at the circle's speed on the controller; the host's
    // speed for it is the best guess of that.
    const float speed = g_session.drive.speeds[k];
    g_session.drive.travel[k] = d;
    g_session.drive.sent_speeds[k] = speed > kNoSpeed ? speed : 0.0f;
    g_session.drive.line_seconds =
        move_seconds(d, speed) + flag_line_seconds(flags, axis_number(k), d);
    plan_ends(flags, k, d, kMoveField.d);  // the scan distance: always three decimals
    return true;
}

// What a plain move sends for a circle that has a speed, at distance d:
// nothing, the phi speed command (phi standing at its target on type 3) or a
// speed-and-move.
enum class PlainStep { None, PhiSpeed, Move };

PlainStep plain_step(int32_t k, float d, int32_t type) {
    if (!circle_moves(k, d, type))
        return type == 3 && k == kPhi && std::fabs(d) <= move_threshold(type) ? PlainStep::PhiSpeed
                                                                                : PlainStep::None;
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

bool speed_fits(float v) {
    return fits(v, kSpeedField);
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
        const float speed = move_speed(k, g_session.drive.moving_mask | 1 << k);
        send_speed_and_move(axis_number(k), speed, d, type, ier);
        if (ier != 0) return false;
        // Only a circle whose command the controller has is moving.
        g_session.drive.moving_mask |= 1 << k;
        g_session.drive.travel[k] = d;
        g_session.drive.sent_speeds[k] = speed;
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
    // The count holds what follows for its whole time.
    const double count_seconds = cvalue > 0.0f ? static_cast<double>(cvalue) * nreadings : 0.0;
    g_session.drive.seconds += count_seconds;
    drive_records_owed(nreadings, false, count_seconds);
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
    // The line waits for the slowest circle, then for its flag texts.
    double slowest = 0.0;
    for (int32_t c = 0; c < 4; ++c)
        slowest = std::max(slowest, move_seconds(g_session.drive.travel[c],
                                                 g_session.drive.sent_speeds[c]));
    g_session.drive.line_seconds =
        slowest + flag_line_seconds(flags, axis_number(k), g_session.drive.deltas[k]);
    plan_ends(flags, k, g_session.drive.deltas[k], move_field(g_session.controller.gonio_type).d);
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

    // The angle read takes what earlier requests still owe first (an
    // earlier drive's end among them). Whatever keeps the angles from being
    // read, the circles must not be driven from unknown places: the failure
    // is reported as it is (a lost link, no answer, a garbled reply, or the
    // collision or fault the status words carry).
    read_angles(g_session.controller.angles, ier);
    if (ier != 0) return;
    // Nothing but the drive's own records may follow its commands: what
    // came after the angle reply (a copy of it) is discarded first.
    if (waiting_count() > 0) flush_input();
    float current[4];
    for (int32_t k = 0; k < 4; ++k) current[k] = g_session.controller.angles[k];
    for (int32_t k = 0; k < 4; ++k) g_session.drive.start[k] = current[k];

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

        cut_references(current, type, g_session.drive.cut_refs);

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
    if (counting && !(fits(nreadings, kReadingsField) && fits(cvalue, kCountTimeField))) {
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

// A new request starts a new plan; the kept line keeps its own estimate
// until a request replaces the line.
void start_plan() {
    DriveState &d = g_session.drive;
    for (int32_t k = 0; k < 4; ++k) d.start[k] = d.travel[k] = d.sent_speeds[k] = 0.0f;
    d.seconds = 0.0;
}

}  // namespace

void drive_request(const float angles[4], int32_t nreadings, float cvalue, const float speeds[4],
                   int32_t mode, int32_t flags, bool queued, int32_t &ier) {
    ier = 0;
    if (!link_open()) {
        g_session.drive.moving_mask = 0;
        return;
    }
    // An absurd target would be reduced into a plausible one: refused
    // before anything is sent or changed.
    for (int32_t k = 0; k < circles_in_use(g_session.controller); ++k) {
        if (!angle_acceptable(angles[k])) {
            ier = GC_OS_INVALID_PARAMETER;
            return;
        }
    }
    g_session.drive.moving_mask = 0;
    start_plan();
    // A request that moves nothing does not announce rest while an earlier
    // drive is still on its way (its end is still owed).
    const bool earlier_drive = g_session.link.owed.drive_owed();
    request_body(angles, nreadings, cvalue, speeds, mode, flags, queued, ier);
    if (g_session.drive.moving_mask != 0 || !earlier_drive)
        notify_motion(g_session.drive.moving_mask);
}

}  // namespace gonioctl
