// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ops/drive_end.h"

#include <cmath>

#include "base/angle.h"
#include "base/session.h"
#include "ops/route.h"

namespace gonioctl {

namespace {

// The reply rounds each angle to its last decimal (0.0005 at three).
constexpr float kReplyRounding = 0.0005f;

// |a - b| the short way round, degrees.
float apart(float a, float b) {
    return std::fabs(reduce_angle(a - b + 180.0f) - 180.0f);
}

}  // namespace

void drive_line_sent() {
    g_session.outcome = DriveOutcome{.state = GCX_DRIVE_RUNNING};
}

void drive_ended_at(const float angles[4]) {
    DriveOutcome &o = g_session.outcome;
    if (o.state != GCX_DRIVE_RUNNING) return;
    const DriveState &d = g_session.drive;
    const ControllerState &c = g_session.controller;
    // A circle the line leaves within the move threshold of its target
    // does not move at all.
    const float allowed = move_threshold(c.gonio_type) + kReplyRounding;
    o = DriveOutcome{.state = GCX_DRIVE_REACHED};
    if (!d.ends_known) return;
    for (int32_t k = 0; k < circles_in_use(c); ++k) {
        if (apart(angles[k], d.ends[k]) > allowed) {
            o = DriveOutcome{.state = GCX_DRIVE_MISSED, .circle = axis_number(k),
                             .end = d.ends[k], .stands = angles[k]};
            return;
        }
    }
}

void drive_line_settled() {
    if (g_session.outcome.state == GCX_DRIVE_RUNNING) g_session.outcome.settled = true;
}

void angles_seen(const float angles[4]) {
    if (g_session.outcome.state == GCX_DRIVE_RUNNING && g_session.outcome.settled)
        drive_ended_at(angles);
}

void drive_ended_in_failure() {
    if (g_session.outcome.state == GCX_DRIVE_RUNNING)
        g_session.outcome = DriveOutcome{.state = GCX_DRIVE_FAILED};
}

}  // namespace gonioctl
