// SPDX-License-Identifier: LGPL-2.1-or-later
// Angle update (telling the controller where the circles stand) and the
// reference read.
#include "ops/update.h"

#include <cmath>
#include <cstdint>
#include <span>

#include "base/errors.h"
#include "base/format.h"
#include "base/numbers.h"
#include "base/session.h"
#include "base/text.h"
#include "ops/angle_reply.h"
#include "ops/angles.h"
#include "ops/settle.h"
#include "ops/values.h"
#include "protocol/exchange.h"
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
        v = reduce_angle(v);
    }
    return v;
}

// Sends the reference request and receives its reply.
void request_reference(std::span<char> reply, int32_t &ier) {
    ier = send_request("I\r", 1, ReplyForm::Value, reply_timeout(kReferenceTimeout));
    if (ier != 0) return;
    int32_t count = 0;
    ier = receive_reply(reply, count);
}

}  // namespace

void update_angles(const float requested[4], float reported[4], int32_t &ier) {
    ier = 0;
    if (!link_open()) return;

    // An angle that is not a number would go out as a field of stars and leave
    // the controller's register unknown, and an absurd one would be reduced
    // into a plausible one: refuse them before anything is sent.
    const int32_t n = circles_in_use(g_session.controller);
    for (int32_t k = 0; k < n; ++k) {
        if (!angle_acceptable(requested[k])) {
            ier = GC_OS_INVALID_PARAMETER;
            return;
        }
    }

    float wanted[4];  // the host's angles reduced into 0..360
    for (int k = 0; k < 4; ++k) wanted[k] = reduce_angle(requested[k]);

    read_angles(g_session.controller.angles, ier);
    if (ier != 0) return;

    const bool with_chi = g_session.controller.gonio_type == 3;
    for (int32_t axis = GC_CIRCLE_2THETA; axis <= GC_CIRCLE_CHI; ++axis) {
        if (axis == GC_CIRCLE_CHI && !with_chi) continue;
        const int32_t k = axis_index(axis);
        float v = wanted[k];
        if (with_chi) v = adjust_fraction(v, reduce_angle(g_session.controller.angles[k]));

        char command[32];
        FieldWriter(command).lit("U").i(axis, 1).lit(",").f(v, 9, 3).chr('\r');
        char reply[132];
        ier = query(as_text(command), reply, ReplyForm::Angles);
        if (ier != 0) return;

        // An empty list item leaves its value at 0.
        float parse[4] = {};
        ListReader list(numeric_part(as_text(reply)));
        for (int k = 0; k < 4; ++k) list.real(parse[k]);
        if (list.status() != 0) {
            ier = read_status(list.status());
            return;
        }
        for (int k = 0; k < 4; ++k) {
            const float x = reduce_angle(parse[k]);
            g_session.controller.angles[k] = x;
            reported[k] = x;
        }
    }
    g_session.controller.need_update = 0;
    g_session.controller.angles_lost = false;
    ier = 0;
}

void read_reference(int32_t &first, int32_t &second, int32_t &ier) {
    char reply[80];
    first = 0;
    ier = 0;

    settle_replies(ier);
    if (ier != 0) return;
    request_reference(reply, ier);
    if (ier != 0) return;
    // A CR far into the record means the reply started with something else
    // (a late record of an earlier command): ask once more. The answer to
    // that is read whatever its CR.
    const std::size_t cr = significant(as_text(reply)).find('\r');
    if (cr != npos && cr > 29) {
        request_reference(reply, ier);
        if (ier != 0) return;
    }
    if (cr == npos) return;

    // Two numbers, each ended by a separator or the CR.
    FieldCursor fields(as_text(reply));
    float value[2] = {0.0f, 0.0f};
    for (float &v : value) {
        std::string_view field;
        if (!fields.next(field) || !fields.ended() || field.empty()) return;
        if (const int32_t status = read_real(field, v); status != 0) {
            ier = status;
            return;
        }
    }

    int32_t a = 0, b = 0;
    if (!nearest_int(value[0], a) || !nearest_int(value[1], b)) {
        ier = read_status(kReadBad);
        return;
    }
    first = a;
    second = b;
}

}  // namespace gonioctl
