// SPDX-License-Identifier: LGPL-2.1-or-later
// Detector-distance stage: controller axis GC_AXIS_STAGE (5), present only when the host
// environment declares it (VESK$STAGE or VESK_STAGE). The controller counts
// the stage position and limits in units ten times finer than the host's.
#include "ops/stage.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/format.h"
#include "base/session.h"
#include "base/settings.h"
#include "base/text.h"
#include "ops/settle.h"
#include "protocol/line.h"
#include "protocol/query.h"
#include "protocol/splitter.h"

namespace gonioctl {

namespace {

constexpr float kScale = 10.0f;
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
    ier = receive_reply(reply, reply_timeout(kReplyTimeout), count);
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
    settle_replies(reply_timeout(kReplyTimeout), ier);
    if (ier != 0) return;
    ier = send_request(request, static_cast<int32_t>(values.size()));
    for (std::size_t k = 0; k < values.size() && ier == 0; ++k) read_stage_value(values[k], ier);
}

}  // namespace

float clamp_speed(float speed) {
    constexpr float kLowest = 0.001f;
    constexpr float kHighest = 3600.0f;
    // A speed that is not a number is out of every bound: take the lowest.
    if (!(speed >= kLowest)) return kLowest;
    return speed > kHighest ? kHighest : speed;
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
}

void drive_stage(float distance, float speed, int32_t &ier) {
    ier = 0;
    if (!stage_reachable()) return;

    const float position = distance * kScale;
    // A position written as a field of stars tells the controller nothing
    // it can use, and the drive would still start: refused, nothing sent.
    if (!fits_f(position, 8, 2)) {
        ier = GC_OS_INVALID_PARAMETER;
        return;
    }
    const float s = clamp_speed(speed);

    char command[kCommandLen];
    FieldWriter w(command);
    w.lit("S").i(GC_AXIS_STAGE, 1).tr(1).f(s, 10, 5);
    w.lit(" F").i(GC_AXIS_STAGE, 1).lit(" ").f(position, 8, 2);
    w.lit("D").chr('\r');
    ier = send_commands(as_text(command).substr(0, 27));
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
    if (!fits_f(low * kScale, 8, 2) || !fits_f(high * kScale, 8, 2)) {
        ier = GC_OS_INVALID_PARAMETER;
        return;
    }

    char command[kCommandLen];
    FieldWriter w(command);
    w.lit("B").i(GC_AXIS_STAGE, 1).lit(" ").f(low * kScale, 8, 2).f(high * kScale, 8, 2).chr('\r');
    ier = send_line(as_text(command).substr(0, 20));
}

void update_distance(float distance, float &reported, int32_t &ier) {
    ier = 0;
    if (!stage_reachable()) return;
    if (!fits_f(distance * kScale, 9, 3)) {
        ier = GC_OS_INVALID_PARAMETER;
        return;
    }

    char text[16];
    FieldWriter(text).lit("U").i(GC_AXIS_STAGE, 1).lit(",").f(distance * kScale, 9, 3);
    char command[kCommandLen];
    FieldWriter(command).lit(significant(as_text(text))).chr('\r');
    settle_replies(reply_timeout(kReplyTimeout), ier);
    if (ier != 0) return;
    char reply[132];
    ier = query(as_text(command), reply);
    if (ier != 0) return;
    read_distance(reported, ier);
}

}  // namespace gonioctl
