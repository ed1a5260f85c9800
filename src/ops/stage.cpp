// SPDX-License-Identifier: LGPL-2.1-or-later
// Detector-distance stage: controller axis GC_AXIS_STAGE (5), present only when the host
// environment declares it (VESK$STAGE or VESK_STAGE). The controller counts
// the stage position and limits in units ten times finer than the host's.
#include "ops/stage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/format.h"
#include "base/numbers.h"
#include "base/session.h"
#include "base/settings.h"
#include "base/text.h"
#include "ops/settle.h"
#include "ops/values.h"
#include "protocol/exchange.h"
#include "protocol/line.h"
#include "protocol/query.h"
#include "protocol/splitter.h"

namespace gonioctl {

namespace {

constexpr float kScale = kStageScale;
constexpr float kReplyTimeout = 10.0f;

constexpr int32_t kCommandLen = 32;

// True when the link is open and a motorized stage is declared.
bool stage_reachable() {
    if (!link_open()) return false;
    return stage_is_motorized() == 1;
}

// Receives one stage reply and reads its numeric part (template F8.3). An
// empty numeric part, or a record without a CR, is a read failure.
void read_stage_value(float &value, int32_t &ier) {
    char reply[32];
    int32_t count = 0;
    ier = receive_reply(reply, count);
    if (ier != 0) return;
    const std::size_t cr = find_in_set(as_text(reply), "\r");
    if (cr == npos || cr == 0) {
        ier = read_status(kReadEnd);
        return;
    }
    ier = read_status(read_f(as_text(reply).substr(0, std::min<std::size_t>(cr, 8)), 3, value));
}

// Sends a stage request ("P5 \r", "B5 \r") and reads the values the
// controller answers with, one reply each; stops at the first failure (the
// replies not read stay owed). Replies still owed to earlier requests are
// taken first.
void ask_stage(std::string_view request, std::span<float> values, int32_t &ier) {
    settle_replies(ier);
    if (ier != 0) return;
    ier = send_request(request, static_cast<int32_t>(values.size()), ReplyForm::Value,
                       reply_timeout(kReplyTimeout));
    for (std::size_t k = 0; k < values.size() && ier == 0; ++k) read_stage_value(values[k], ier);
}

}  // namespace

float clamp_speed(float speed) {
    // A speed that is not a number is out of every bound: take the lowest.
    if (!(speed >= kLowestAxisSpeed)) return kLowestAxisSpeed;
    return speed > kHighestAxisSpeed ? kHighestAxisSpeed : speed;
}

int32_t set_stage_declared(int32_t present) {
    const int32_t before = g_session.stage_flag;
    g_session.stage_flag = present < 0 ? -1 : (present != 0 ? 1 : 0);
    return before;
}

int32_t stage_is_motorized() {
    int32_t &flag = g_session.stage_flag;
    if (flag == -1) {
        flag = 0;
        char setting[80];
        if (translate_setting("VESK$STAGE", setting) == 0 && trimmed_length(as_text(setting)) > 0)
            flag = 1;
    }
    return flag;
}

void read_distance(float &distance, int32_t &ier) {
    ier = -1;
    distance = 0.0f;
    if (!stage_reachable()) return;
    ier = 0;

    float value = 0.0f;
    ask_stage("P5 \r", {&value, 1}, ier);
    if (ier != 0) return;
    distance = value / kScale;
    g_session.stage_position = distance;
    g_session.stage_known = true;
}

void drive_stage(float distance, float speed, int32_t &ier) {
    ier = 0;
    if (!stage_reachable()) return;

    const float position = distance * kScale;
    // A position written as a field of stars tells the controller nothing
    // it can use, and the drive would still start: refused, nothing sent.
    if (!fits(position, kStagePositionField)) {
        ier = GC_OS_INVALID_PARAMETER;
        return;
    }
    const float s = clamp_speed(speed);

    char command[kCommandLen];
    FieldWriter w(command);
    w.lit("S").i(GC_AXIS_STAGE, 1).tr(1).f(s, kSpeedField.w, kSpeedField.d);
    w.lit(" F").i(GC_AXIS_STAGE, 1).lit(" ");
    w.f(position, kStagePositionField.w, kStagePositionField.d);
    w.lit("D").chr('\r');
    ier = send_commands(as_text(command).substr(0, 27));
    if (ier != 0) return;
    // The controller answers nothing until the stage has arrived; how long
    // that takes is known only from where it stood.
    const bool known = g_session.stage_known;
    note_work(known ? std::fabs(distance - g_session.stage_position) / s
                    : std::numeric_limits<double>::infinity());
    g_session.stage_position = distance;
}

void read_stage_limits(float &low, float &high, int32_t &ier) {
    ier = 0;
    low = 0.0f;
    high = 0.0f;
    if (!stage_reachable()) return;

    float values[2] = {};  // low, high
    ask_stage("B5 \r", values, ier);
    if (ier != 0) return;
    high = values[1] / kScale;
    low = values[0] / kScale;
}

void set_stage_limits(float low, float high, int32_t &ier) {
    ier = 0;
    if (!stage_reachable()) return;
    if (!fits(low * kScale, kStagePositionField) || !fits(high * kScale, kStagePositionField)) {
        ier = GC_OS_INVALID_PARAMETER;
        return;
    }

    char command[kCommandLen];
    FieldWriter w(command);
    const Field f = kStagePositionField;
    w.lit("B").i(GC_AXIS_STAGE, 1).lit(" ").f(low * kScale, f.w, f.d).f(high * kScale, f.w, f.d);
    w.chr('\r');
    ier = send_line(as_text(command).substr(0, 20));
}

void update_distance(float distance, float &reported, int32_t &ier) {
    ier = 0;
    if (!stage_reachable()) return;
    const Field f = kStageUpdateField;
    if (!fits(distance * kScale, f)) {
        ier = GC_OS_INVALID_PARAMETER;
        return;
    }

    char text[16];
    FieldWriter(text).lit("U").i(GC_AXIS_STAGE, 1).lit(",").f(distance * kScale, f.w, f.d);
    char command[kCommandLen];
    FieldWriter(command).lit(significant(as_text(text))).chr('\r');
    settle_replies(ier);
    if (ier != 0) return;
    // The reply is not examined: any record answers.
    char reply[132];
    ier = query(as_text(command), reply, ReplyForm::Any);
    if (ier != 0) return;
    g_session.stage_position = distance;
    g_session.stage_known = true;
    read_distance(reported, ier);
}

}  // namespace gonioctl
