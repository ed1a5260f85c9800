// SPDX-License-Identifier: LGPL-2.1-or-later
// Replies still owed to earlier requests. A reader that gives up before its
// reply has come (a time-out, the host's interruption) leaves that reply on
// its way; every exchange takes such replies, in order, before it sends, or
// gives them up once they are overdue and settles the line with a marker.
#include "ops/settle.h"

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "base/errors.h"
#include "base/session.h"
#include "ops/wait.h"
#include "protocol/exchange.h"
#include "protocol/line.h"

namespace gonioctl {

namespace {

// Seconds any read is given, however late: enough to take a record whose
// bytes are already waiting.
constexpr double kReadAtLeast = 0.005;

// A drive settled without its angle reply has ended (a later record shows
// its line was carried out): the host hears it.
void report_settled_drive() {
    if (g_session.link.owed.take_settled_drive()) drive_settled();
}

}  // namespace

void settle_replies(int32_t &ier) {
    ier = 0;
    OwedReplies &owed = g_session.link.owed;
    const double grace_end = monotonic_seconds() + g_hooks.grace_seconds;
    bool marker_sent = false;
    bool line_checked = false;
    while (link_open()) {
        report_due_notes();
        report_settled_drive();
        if (const int32_t i = owed.first_expected(); i >= 0) {
            OwedReplies::Entry &e = owed.at(i);
            const bool known_end = std::isfinite(e.ready_at);
            const bool in_time = known_end && !e.waited && monotonic_seconds() < e.deadline();
            // A marker that already had its time is not waited for again: a
            // new one goes out, and either echo settles the line.
            if (e.kind == OwedReplies::Kind::Marker && e.waited) {
                owed.give_up_through(i);
                continue;
            }
            // A record already on the line is read whatever the time.
            const double bound =
                std::max(in_time ? e.deadline() : grace_end, monotonic_seconds() + kReadAtLeast);
            take_owed_record(bound, ier);
            if (ier != kNoRecordYet) {
                if (ier != 0) return;
                continue;
            }
            ier = 0;
            if (in_time || (e.kind == OwedReplies::Kind::Marker && marker_sent)) {
                // Still to come behind its work, or this call's own marker
                // unanswered: this exchange says so and sends nothing.
                owed.at(i).waited = true;
                ier = raise_error(GC_ERR_TIMEOUT);
                return;
            }
            // Overdue, given its grace, still away: late or lost.
            owed.give_up_through(i);
            continue;
        }
        // Nothing expected. What is already on the line was sent by nobody
        // this exchange waits for: it is taken now, not met as an answer. A
        // record that has begun and does not end in the grace is garbage
        // that nothing can be told from: the line is out of step.
        if (!line_checked && waiting_count() > 0) {
            take_owed_record(std::max(grace_end, monotonic_seconds() + g_hooks.grace_seconds), ier);
            if (ier == kNoRecordYet) {
                owed.mark_out_of_step();
                line_checked = true;
                ier = 0;
            }
            if (ier != 0) return;
            continue;
        }
        if (owed.in_step()) break;
        if (marker_sent) {
            ier = raise_error(GC_ERR_TIMEOUT);
            return;
        }
        ier = send_marker();
        if (ier != 0) return;
        marker_sent = true;
    }
    report_due_notes();
    report_settled_drive();
}

void flush_line() {
    flush_input();
    report_due_notes();
    report_settled_drive();
}

}  // namespace gonioctl
