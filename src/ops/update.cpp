// Angle update (telling the controller where the circles stand) and the
// reference read.
#include "ops/update.h"

#include <cmath>
#include <cstdint>

#include "base/errors.h"
#include "base/format.h"
#include "base/session.h"
#include "base/text.h"
#include "ops/angles.h"
#include "ops/settle.h"
#include "protocol/line.h"
#include "protocol/query.h"

namespace gonioctl {

namespace {

// Seconds the controller has to answer the reference request.
constexpr float kReferenceTimeout = 5.0f;

// On the type with a chi circle the controller keeps the fraction of a degree
// it already holds: a requested fraction more than half a degree away from the
// current one moves the whole degrees by one towards it.
float adjust_fraction(float v, float cur) {
    const float fv = v - std::trunc(v);
    const float fc = cur - std::trunc(cur);
    if (std::fabs(fv - fc) > 0.5f) {
        if (fv > fc) {
            v = v + 1.0f;
        } else if (fv < fc) {
            v = v - 1.0f;
        }
        v = ANGLE_MOD(v, 360.0f);
    }
    return v;
}

// Sends the reference request and receives its reply.
void request_reference(char (&reply)[80], int32_t &ier) {
    static constexpr char kRequest[] = "I\r";
    send_request(kRequest, 2, 1, ier);
    if (ier != 0) return;
    int32_t count = 0;
    receive_reply(reply, length_of(reply), reply_timeout(kReferenceTimeout), count, ier);
}

// Rounds halves away from zero; false when the value has no 32-bit integer.
bool round_to_int(float x, int32_t &out) {
    const double r = std::round(static_cast<double>(x));
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) return false;
    out = static_cast<int32_t>(r);
    return true;
}

}  // namespace

void gcupdate(const float requested[4], float reported[4], int32_t &ier) {
    ier = 0;
    if (!link_open()) return;

    // An angle that is not a number would go out as a field of stars and leave
    // the controller's register unknown: refuse it before anything is sent.
    const int32_t n = circles_in_use(g_session.controller);
    for (int32_t k = 0; k < n; ++k) {
        if (!std::isfinite(requested[k])) {
            ier = kInvalidArgument;
            return;
        }
    }

    float wanted[4];  // the host's angles reduced into 0..360
    for (int k = 0; k < 4; ++k) wanted[k] = ANGLE_MOD(requested[k], 360.0f);

    gcreada(g_session.controller.angles, ier);
    if (ier != 0) return;

    const bool with_chi = g_session.controller.gonio_type == 3;
    for (int32_t axis = 1; axis <= 4; ++axis) {
        if (axis == 4 && !with_chi) continue;
        float v = wanted[axis - 1];
        if (with_chi)
            v = adjust_fraction(v, ANGLE_MOD(g_session.controller.angles[axis - 1], 360.0f));

        char command[32];
        FieldWriter(command, length_of(command)).lit("U").i(axis, 1).lit(",").f(v, 9, 3).chr('\r');
        char reply[132];
        GCQUERY(command, length_of(command), reply, length_of(reply), ier);
        if (ier != 0) return;

        // An empty list item leaves its value at 0.
        float parse[4] = {};
        ListReader list(reply, numeric_part_length(reply, length_of(reply)));
        for (int k = 0; k < 4; ++k) list.real(parse[k]);
        if (list.status() != 0) {
            ier = ERR_IOSTAT(list.status());
            return;
        }
        for (int k = 0; k < 4; ++k) {
            const float x = ANGLE_MOD(parse[k], 360.0f);
            g_session.controller.angles[k] = x;
            reported[k] = x;
        }
    }
    g_session.controller.need_update = 0;
    ier = 0;
}

void gcreadref(int32_t &first, int32_t &second, int32_t &ier) {
    char reply[80];
    const int32_t len = length_of(reply);
    first = 0;
    ier = 0;

    settle_replies(reply_timeout(kReferenceTimeout), ier);
    if (ier != 0) return;
    request_reference(reply, ier);
    if (ier != 0) return;
    // A CR far into the record means the reply started with something else
    // (a late record of an earlier command): ask once more.
    const int32_t p = SCANSET(reply, TRIMLEN(reply, len), "\r", 1);
    if (p > 30) {
        request_reference(reply, ier);
        if (ier != 0) return;
    }
    if (p == 0) return;

    static constexpr char kBefore[] = " ,\t";
    static constexpr char kAfter[] = " ,\t\r";
    float value[2] = {0.0f, 0.0f};
    int32_t pos = 1;  // position (from 1) where the search for the next number starts
    for (int n = 0; n < 2; ++n) {
        const int32_t s = SKIPSET(reply + pos - 1, len - pos + 1, kBefore, 3);
        if (s == 0) return;
        const int32_t start = pos + s - 1;
        const int32_t e = SCANSET(reply + start - 1, len - start + 1, kAfter, 4);
        if (e <= 1) return;  // no separator, or the number would be empty
        const int32_t status = READREAL(reply + start - 1, e - 1, value[n]);
        if (status != 0) {
            ier = status;
            return;
        }
        pos = start + e - 1;
    }

    int32_t a = 0, b = 0;
    if (!round_to_int(value[0], a) || !round_to_int(value[1], b)) {
        ier = ERR_IOSTAT(kReadBad);
        return;
    }
    first = a;
    second = b;
}

}  // namespace gonioctl
