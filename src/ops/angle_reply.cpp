// SPDX-License-Identifier: LGPL-2.1-or-later
// The angle reply and its two readers (see angle_reply.h for why two).
#include "ops/angle_reply.h"

#include <algorithm>
#include <iterator>

#include "base/angle.h"
#include "base/callbacks.h"
#include "base/clock.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/numbers.h"
#include "base/owed.h"
#include "ops/drive_end.h"
#include "base/session.h"
#include "base/text.h"
#include "base/trace.h"
#include "protocol/query.h"

namespace gonioctl {

namespace {

// Largest number of decimal fields an angle reply may carry: the parse area.
constexpr int32_t kParseValues = 16;
// Fewest decimal fields of a usable angle reply (the four circles).
constexpr int32_t kMinFields = 4;

// Writes v to the caller's output unless the output is the stored angle set:
// the stored set changes only with angles that were really read.
void put_output(float *out, const float v[4]) {
    if (out == g_session.controller.angles) return;
    for (int k = 0; k < 4; ++k) out[k] = v[k];
}

bool holds_point(std::string_view text) {
    return text.find('.') != npos;
}

}  // namespace

std::string_view numeric_part(std::string_view reply) {
    const std::size_t cr = find_in_set(reply, "\r");
    if (cr != npos) return reply.substr(0, cr);
    return reply.substr(0, std::max<std::size_t>(trimmed_length(reply), 1));
}

void set_need_update(int32_t flag) {
    if (!link_open()) return;
    g_session.controller.need_update = flag;
}

void host_sets_need_update(int32_t flag) {
    if (!link_open()) return;
    g_session.controller.need_update = flag;
    g_session.controller.angles_lost = false;
}

void get_need_update(int32_t &flag) {
    if (!link_open()) return;
    flag = g_session.controller.need_update;
}

void note_angle_record(const float angles[4], int32_t word1, int32_t word2) {
    LastAngles &last = g_session.last_angles;
    for (int k = 0; k < 4; ++k) last.angles[k] = angles[k];
    last.words[0] = word1;
    last.words[1] = word2;
    last.at = monotonic_seconds();
    last.valid = true;
    angles_seen(angles);
}

void request_angles(float angles[4], int32_t words[2], int32_t &ier) {
    const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    put_output(angles, zero);
    words[0] = words[1] = 0;
    ier = 0;
    if (!link_open()) return;

    char reply[80];
    ier = query("U0,0.0\r", reply, ReplyForm::Angles);
    if (ier != 0) return;

    int32_t &learnt = g_session.angle_points;
    const auto points = static_cast<int32_t>(std::count(std::begin(reply), std::end(reply), '.'));
    if (learnt == 0) {
        learnt = points;
        if (tracing(2)) {
            TraceLine("GCREADA ifields = ") << points;
            TraceLine("") << as_text(reply);
        }
        // Fewer than the four circles cannot be a good reply; more than the
        // parse area holds cannot be read. Either way learn again next time.
        if (points < kMinFields || points > kParseValues) {
            learnt = 0;
            ier = raise_error(GC_ERR_NO_DECIMAL_POINT);
            return;
        }
    }
    if (points != learnt) {
        ier = raise_error(GC_ERR_NO_DECIMAL_POINT);
        return;
    }

    // An empty list item leaves its value as it was: 0 here, as every read
    // starts from a cleared parse area and cleared status words.
    float parse[kParseValues] = {};
    int32_t word1 = 0;
    int32_t word2 = 0;
    ListReader list(numeric_part(as_text(reply)));
    for (int32_t k = 0; k < learnt; ++k) list.real(parse[k]);
    list.integer(word1);
    list.integer(word2);

    float v[4] = {parse[0], parse[1], parse[2], parse[3]};
    if (list.status() != 0) {
        put_output(angles, v);
        ier = raise_error(GC_ERR_BAD_NUMBER);
        return;
    }

    words[0] = word1;
    words[1] = word2;
    ier = status_words_error(word1, word2);

    for (int k = 0; k < 4; ++k) {
        v[k] = reduce_angle(v[k]);
        g_session.controller.angles[k] = v[k];
    }
    put_output(angles, v);
    note_angle_record(v, word1, word2);

    // Circles that all read within one degree of zero belong to a controller
    // whose angles were never set; one circle anywhere else shows they were.
    if (g_session.controller.need_update != 0 && !g_session.controller.angles_lost) {
        const int32_t n = circles_in_use(g_session.controller);
        for (int32_t k = 0; k < n; ++k) {
            if (v[k] > 1.0f && v[k] < 359.0f) set_need_update(0);
        }
    }
    notify_angles(angles);
}

bool read_drive_angles(std::string_view record, float angles[4], int32_t &word1, int32_t &word2) {
    FieldCursor cursor(record);
    float work[4];
    for (float &angle : work) {
        std::string_view field;
        float v = 0.0f;
        if (!cursor.next(field) || read_real(field, v) != 0) return false;
        angle = reduce_angle(v);
    }
    // The status words follow the last decimal field, however many there are.
    while (holds_point(cursor.rest())) {
        std::string_view field;
        if (!cursor.next(field)) break;
    }
    for (int32_t k = 0; k < 4; ++k) angles[k] = work[k];

    // The words are read from the separator that ended the last decimal
    // field on; both are 0 when missing, and a failed read is not reported.
    word1 = 0;
    word2 = 0;
    ListReader words(cursor.rest());
    int32_t item = 0;
    if (words.integer(item) == 0) {
        word1 = item;
        item = 0;
        if (words.integer(item) == 0) word2 = item;
    }
    return true;
}

}  // namespace gonioctl
