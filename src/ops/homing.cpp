// SPDX-License-Identifier: LGPL-2.1-or-later
// Homing, encoder set and manual mode: the commands that act on the circles
// outside a drive request.
#include "ops/homing.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "base/callbacks.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/numbers.h"
#include "base/session.h"
#include "base/text.h"
#include "ops/angle_reply.h"
#include "ops/reset.h"
#include "ops/settle.h"
#include "ops/stage.h"
#include "ops/values.h"
#include "protocol/exchange.h"
#include "protocol/line.h"
#include "protocol/query.h"
#include "protocol/splitter.h"

namespace gonioctl {

namespace {

constexpr int32_t kCommandLen = 80;
constexpr int32_t kReplyLen = 132;
constexpr int32_t kManualLen = 32;

// Status of the homing reply: its last field (after the last blank, up to
// the CR) read as an integer. An empty field gives -1, a field that is not
// an integer the status number of the failed read; bit 128 of the homing
// status means the controller refused to drive the circle.
int32_t homing_status(std::string_view reply, int32_t count) {
    // The record before its CR, and its last field.
    const std::string_view record = reply.substr(0, count > 1 ? count - 1 : 0);
    const std::size_t blank = record.rfind(' ');
    const std::string_view field = blank == npos ? record : record.substr(blank + 1);
    // A lone comma reads as an empty item that would leave the status
    // unset; it is no more a status than an empty field is.
    if (field.find_first_not_of(',') == npos) return -1;

    int32_t status = 0;
    ListReader reader(field);
    const int32_t read = reader.integer(status);
    if (read < 0) return -1;
    if (read > 0) return read_status(read);
    return (status & 128) != 0 ? raise_error(GC_ERR_BEYOND_LIMITS) : 0;
}

// Only the four circles: any other digit would address an axis the host did
// not name.
bool is_circle(int32_t circle) {
    return circle >= GC_CIRCLE_2THETA && circle <= GC_CIRCLE_CHI;
}


int32_t clamp_param(int32_t p) {
    return std::clamp(p, kLowestManualParameter, kHighestManualParameter);
}

// Sends the manual-mode speed of one axis: ('S',I1,TR1,F10.5).
void send_manual_speed(int32_t axis, float speed, int32_t &ier) {
    char command[kManualLen];
    FieldWriter(command).lit("S").i(axis, 1).tr(1).f(clamp_speed(speed), kSpeedField.w,
                                                      kSpeedField.d);
    ier = send_commands(as_text(command));
}

}  // namespace

void home_circle(int32_t circle, float speed, int32_t &ier) {
    ier = 0;
    get_need_update(g_session.homing_need_update);
    if (g_session.homing_need_update != 0) {
        ier = raise_error(GC_ERR_NEED_UPDATE);
        return;
    }

    // Only a circle and a positive speed that its field can hold go out;
    // anything else (not a number included) is refused before anything is sent.
    // A homing speed goes out with one decimal: below its lowest it would
    // read 0.0, which homes nothing. The speed also sets the time the homing
    // may take, and a speed of 0 or below would leave that without a bound.
    if (!is_circle(circle) || !(speed >= kLowestHomingSpeed) || !fits(speed, kHomingSpeedField)) {
        ier = GC_OS_INVALID_PARAMETER;
        return;
    }

    // The reply read below must be the one to this homing's angle request:
    // what earlier requests owe is taken, or accounted for, first.
    settle_replies(ier);
    if (ier != 0) return;

    char command[kCommandLen];
    const Field f = kHomingSpeedField;
    FieldWriter(command).lit("HM").i(circle, 1).lit(",").f(speed, f.w, f.d).chr('\r');
    ier = send_line(as_text(command));
    if (ier != 0) return;
    // The slower the homing, the longer it may take; the answer comes after it.
    note_work(reply_timeout(12000.0f / speed));

    ier = send_request("U0,0.0\r", 1, ReplyForm::Angles, reply_timeout(kQueryTimeout));
    if (ier != 0) return;

    char reply[kReplyLen];
    int32_t count = 0;
    ier = receive_reply(reply, count);
    if (ier != 0) return;

    if (ask_interrupt() != 0) {
        // The circle stopped somewhere on its way home: its angle is lost.
        hard_reset(ier);
        ier = raise_error(GC_ERR_HOME_LOST);
        set_need_update(1);
        // The flag stays set until the angles are updated: an angle read
        // that finds a circle away from zero must not clear it, for the
        // angle it reads is not where the circle stands.
        g_session.controller.angles_lost = link_open();
        return;
    }

    ier = homing_status(as_text(reply), count);
}

void set_encoder(int32_t circle, float value, int32_t &ier) {
    ier = 0;
    // A value the field cannot hold (below -99.9999 or above 999.9999, or
    // not a number) would set the encoder to nothing the host meant.
    const Field f = kEncoderField;
    if (!is_circle(circle) || !fits(value, f)) {
        ier = GC_OS_INVALID_PARAMETER;
        return;
    }
    char command[kCommandLen];
    FieldWriter(command).lit("EZ").i(circle, 1).lit(",").f(value, f.w, f.d).chr('\r');
    ier = send_line(as_text(command));
}

void manual_mode(const int32_t params[2], const float speeds[5], int32_t &ier) {
    ier = 0;
    // Every axis gets its speed even when one transmission fails; the first
    // failure is what the host hears, a later success does not hide it.
    auto keep_first = [&ier](int32_t status) {
        if (ier == 0) ier = status;
    };
    int32_t status = 0;
    for (int32_t axis = GC_CIRCLE_2THETA; axis <= GC_CIRCLE_CHI; ++axis) {
        send_manual_speed(axis, speeds[axis_index(axis)], status);
        keep_first(status);
    }
    const bool stage = stage_is_motorized() != 0;
    if (stage) {
        send_manual_speed(GC_AXIS_STAGE, speeds[axis_index(GC_AXIS_STAGE)], status);
        keep_first(status);
    }

    char command[kManualLen];
    FieldWriter writer(command);
    writer.lit("M").i(clamp_param(params[0]), 5);
    if (stage) writer.i(clamp_param(params[1]), 5);
    const int32_t sent = send_commands(as_text(command));
    keep_first(sent);
    // In manual mode the controller answers nothing until the operator
    // leaves it: for how long, nobody knows.
    if (sent == 0) note_work(std::numeric_limits<double>::infinity());
}

}  // namespace gonioctl
