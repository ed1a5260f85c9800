// SPDX-License-Identifier: LGPL-2.1-or-later
// Replies still owed to earlier requests. A reader that gives up before its
// reply has come (a time-out, the host's interruption) leaves that reply on
// its way; every exchange takes such replies, in order, before it sends, or
// gives them up once they are overdue.
#include "ops/settle.h"

#include <cmath>

#include "base/clock.h"
#include "base/errors.h"
#include "base/session.h"
#include "ops/wait.h"
#include "protocol/exchange.h"
#include "protocol/line.h"
#include "protocol/query.h"

namespace gonioctl {

namespace {

// Accounts for the replies given up earlier with an angle request: its
// answer is told from theirs (protocol/exchange.h), and once it is in,
// nothing older can still come.
void resolve_given_up(int32_t &ier) {
    flush_input();
    if (!g_session.link.owed.has_doubtful()) return;
    char reply[80];
    ier = query("U0,0.0\r", reply, ReplyForm::Angles);
}

}  // namespace

void settle_replies(NextRequest next, int32_t &ier) {
    ier = 0;
    OwedReplies &owed = g_session.link.owed;
    const double grace_end = monotonic_seconds() + g_hooks.grace_seconds;
    while (link_open()) {
        const int32_t i = owed.first_expected();
        if (i < 0) break;
        const OwedReplies::Entry &e = owed.at(i);
        const bool known_end = std::isfinite(e.ready_at);
        const bool in_time = known_end && !e.waited && monotonic_seconds() < e.deadline();
        const bool drive = e.kind == OwedReplies::Kind::Drive;
        const double bound = in_time ? e.deadline() : grace_end;
        if (drive) {
            take_owed_drive_record(bound, ier);
        } else {
            take_owed_reply(bound, ier);
        }
        if (ier != kNoRecordYet) {
            if (ier != 0) return;
            continue;
        }
        if (in_time || !known_end) {
            // Overdue behind its work, or behind work of no known end: this
            // exchange says so and sends nothing. A later one gives an
            // overdue reply only the grace.
            if (in_time) owed.at(i).waited = true;
            ier = raise_error(GC_ERR_TIMEOUT);
            return;
        }
        // Due, given its grace, still away: late or lost. The exchange goes
        // on; its answer, or a later one, tells which.
        owed.give_up_through(i);
        ier = 0;
    }
    if (owed.take_settled_drive()) drive_at_rest();
    if (next == NextRequest::Other && owed.has_doubtful()) {
        resolve_given_up(ier);
        if (owed.take_settled_drive()) drive_at_rest();
    }
}

}  // namespace gonioctl
