// Detector-distance stage: controller axis 5, present only when the host
// environment declares it (VESK$STAGE or VESK_STAGE). The controller counts
// the stage position and limits in units ten times finer than the host's.
#include "ops/stage.h"

#include <cstdint>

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
constexpr float kMinSpeed = 0.001f;
constexpr float kMaxSpeed = 3600.0f;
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
    receive_reply(reply, length_of(reply), reply_timeout(kReplyTimeout), count, ier);
    if (ier != 0) return;
    const int32_t p = SCANSET(reply, length_of(reply), "\r", 1);
    const int32_t n = p > 0 ? p - 1 : 0;
    if (n == 0) {
        ier = ERR_IOSTAT(kReadEnd);
        return;
    }
    const int32_t status = read_f(reply, n < 8 ? n : 8, 3, value);
    ier = status == 0 ? 0 : ERR_IOSTAT(status);
}

// Sends a four-character stage request ("P5 \r", "B5 \r") and reads the n
// values the controller answers with, one reply each; stops at the first
// failure (the replies not read stay owed). Replies still owed to earlier
// requests are taken first.
void ask_stage(const char *request, float *values, int32_t n, int32_t &ier) {
    settle_replies(reply_timeout(kReplyTimeout), ier);
    if (ier != 0) return;
    send_request(request, 4, n, ier);
    for (int32_t k = 0; k < n && ier == 0; ++k) read_stage_value(values[k], ier);
}

}  // namespace

int32_t stage_is_motorized() {
    int32_t &flag = g_session.stage_flag;
    if (flag == -1) {
        flag = 0;
        char setting[80];
        int32_t status = -1;
        ENV_TRANSLATE("VESK$STAGE", 10, setting, length_of(setting), status);
        if (status == 0 && TRIMLEN(setting, length_of(setting)) > 0) flag = 1;
    }
    return flag;
}

void gcgetdistance(float &distance, int32_t &ier) {
    ier = -1;
    distance = 0.0f;
    if (!stage_reachable()) return;
    ier = 0;

    static constexpr char kRequest[] = "P5 \r";
    float value = 0.0f;
    ask_stage(kRequest, &value, 1, ier);
    if (ier != 0) return;
    distance = value / kScale;
}

void gcsetdistance(float distance, float speed, int32_t &ier) {
    ier = 0;
    if (!stage_reachable()) return;

    const float position = distance * kScale;
    // A position written as a field of stars tells the controller nothing
    // it can use, and the drive would still start: refused, nothing sent.
    if (!fits_f(position, 8, 2)) {
        ier = kInvalidArgument;
        return;
    }
    float s = speed;
    if (s < kMinSpeed) s = kMinSpeed;
    if (s > kMaxSpeed) s = kMaxSpeed;
    // A speed that is not a number is out of every bound: take the lowest.
    if (!(s >= kMinSpeed)) s = kMinSpeed;

    char command[kCommandLen];
    FieldWriter w(command, kCommandLen);
    w.lit("S").i(5, 1).tr(1).f(s, 10, 5).lit(" F").i(5, 1).lit(" ").f(position, 8, 2);
    w.lit("D").chr('\r');
    GCPUTS(command, 27, ier);
}

void gcgetdistlimits(float &low, float &high, int32_t &ier) {
    ier = 0;
    low = 0.0f;
    high = 0.0f;
    if (!stage_reachable()) return;

    static constexpr char kRequest[] = "B5 \r";
    float values[2] = {};  // low, high
    ask_stage(kRequest, values, 2, ier);
    if (ier != 0) return;
    high = values[1] / kScale;
    low = values[0] / kScale;
}

void gcsetdistlimits(float low, float high, int32_t &ier) {
    ier = 0;
    if (!stage_reachable()) return;
    if (!fits_f(low * kScale, 8, 2) || !fits_f(high * kScale, 8, 2)) {
        ier = kInvalidArgument;
        return;
    }

    char command[kCommandLen];
    FieldWriter w(command, kCommandLen);
    w.lit("B").i(5, 1).lit(" ").f(low * kScale, 8, 2).f(high * kScale, 8, 2).chr('\r');
    GCPUT1(command, 20, ier);
}

void gcupdate_dist(float distance, float &reported, int32_t &ier) {
    ier = 0;
    if (!stage_reachable()) return;
    if (!fits_f(distance * kScale, 9, 3)) {
        ier = kInvalidArgument;
        return;
    }

    char text[16];
    FieldWriter w(text, length_of(text));
    w.lit("U").i(5, 1).lit(",").f(distance * kScale, 9, 3);
    const int32_t n = TRIMLEN(text, length_of(text));
    char command[kCommandLen];
    FieldWriter(command, kCommandLen).a(text, n).chr('\r');
    settle_replies(reply_timeout(kReplyTimeout), ier);
    if (ier != 0) return;
    char reply[132];
    GCQUERY(command, kCommandLen, reply, length_of(reply), ier);
    if (ier != 0) return;
    gcgetdistance(reported, ier);
}

}  // namespace gonioctl
