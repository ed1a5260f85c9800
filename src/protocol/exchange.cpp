// SPDX-License-Identifier: LGPL-2.1-or-later
// Requests and their answers, kept in step with the replies still owed.
#include "protocol/exchange.h"

#include <cmath>

#include "base/clock.h"
#include "base/errors.h"
#include "base/session.h"
#include "base/text.h"
#include "protocol/line.h"
#include "protocol/splitter.h"

namespace gonioctl {

namespace {

// The longest reply record any request gets.
constexpr int32_t kReplyLen = 132;

// Owes the replies of a request the controller now has.
void owe(int32_t replies, ReplyForm f, float patience) {
    OwedReplies &owed = g_session.link.owed;
    owed.owe_replies(replies, f, owed.ready_time(monotonic_seconds()), patience);
}

// True when the record is whole (ends with its CR); the host's interruption
// ends a reception before that.
bool whole(std::span<const char> buffer, int32_t count) {
    return count > 0 && count <= static_cast<int32_t>(buffer.size()) &&
           buffer[static_cast<std::size_t>(count - 1)] == '\r';
}

}  // namespace

int32_t send_request(std::string_view text, int32_t replies, ReplyForm f, float patience) {
    const int32_t status = send_line(text);
    if (status == 0 && link_open()) owe(replies, f, patience);
    return status;
}

int32_t send_request_commands(std::string_view text, int32_t replies, ReplyForm f,
                              float patience) {
    const int32_t status = send_commands(text);
    if (status == 0 && link_open()) owe(replies, f, patience);
    return status;
}

void note_work(double seconds) {
    if (link_open()) g_session.link.owed.add_work(monotonic_seconds(), seconds);
}

double reply_deadline(const OwedReplies::Entry &e) {
    if (std::isfinite(e.ready_at)) return e.deadline();
    return monotonic_seconds() + e.patience;
}

int32_t receive_reply(std::span<char> buffer, int32_t &count) {
    return receive_answer(buffer, count, {}, nullptr);
}

int32_t receive_answer(std::span<char> buffer, int32_t &count, std::string_view echo_of,
                       bool *echoed) {
    count = 0;
    if (!link_open()) return 0;
    OwedReplies &owed = g_session.link.owed;
    int32_t mine = owed.first_expected();
    double deadline = mine >= 0 ? reply_deadline(owed.at(mine))
                                : deadline_after(reply_timeout(kQueryTimeout));
    for (;;) {
        int32_t status = receive_record_by(buffer, deadline, count);
        if (status == kNoRecordYet) return raise_error(GC_ERR_TIMEOUT);
        // A record too long for the buffer was dropped whole: it still
        // stands in its place.
        if (status == GC_ERR_OVERFLOW) {
            account_record(form_of(as_text(buffer)));
            return status;
        }
        if (status != 0 || !whole(buffer, count)) return status;

        mine = owed.first_expected();
        const std::string_view record(buffer.data(), static_cast<std::size_t>(count));
        // The controller's echo of the request is no reply; the answer
        // follows it within a second.
        if (echoed != nullptr && !echo_of.empty() && record.starts_with(echo_of)) {
            *echoed = true;
            deadline = deadline_after(reply_timeout(kEchoAnswerTimeout));
            continue;
        }
        const ReplyForm f = form_of(record);
        const int32_t late = owed.doubtful_for(f, mine);
        if (late < 0 || mine < 0) {
            account_record(f);
            return 0;
        }
        // A record that only a given-up request could have sent is its late
        // reply; so is one that either could have sent when another record
        // follows at once: the controller sends what it owes back to back,
        // and the answer to the newest request comes last.
        if (!owed.can_produce(mine, f) || more_within(g_hooks.quiet_seconds)) {
            owed.attribute(late, f, monotonic_seconds());
            continue;
        }
        owed.attribute(mine, f, monotonic_seconds());
        return 0;
    }
}

void take_owed_reply(double deadline, int32_t &ier) {
    char reply[kReplyLen];
    int32_t count = 0;
    ier = receive_record_by(reply, deadline, count);
    if (ier == GC_ERR_OVERFLOW) {
        account_record(form_of(as_text(reply)));
        return;
    }
    if (ier != 0) return;
    // The host's interruption ended the reception before the record did.
    if (!whole(reply, count)) {
        ier = raise_error(GC_ERR_INTERRUPTED);
        return;
    }
    account_record(form_of({reply, static_cast<std::size_t>(count)}));
}

}  // namespace gonioctl
