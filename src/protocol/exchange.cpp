// SPDX-License-Identifier: LGPL-2.1-or-later
// Requests and their answers, kept in step with the replies still owed.
#include "protocol/exchange.h"

#include <cmath>

#include "base/callbacks.h"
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

// "W0" turns the echo on, and the second "W0" comes back as it turns it off.
constexpr std::string_view kMarker = "W0\rW0\r";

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

namespace {

// A request's answer must be the first record after it: what is already on
// the line when it goes out (a record sent twice, or one nobody asked for)
// is discarded first.
void clear_line() {
    if (waiting_count() > 0) flush_input();
}

}  // namespace

int32_t send_request(std::string_view text, int32_t replies, ReplyForm f, float patience) {
    clear_line();
    const int32_t status = send_line(text);
    if (status == 0 && link_open()) owe(replies, f, patience);
    return status;
}

int32_t send_request_commands(std::string_view text, int32_t replies, ReplyForm f,
                              float patience) {
    clear_line();
    const int32_t status = send_commands(text);
    if (status == 0 && link_open()) owe(replies, f, patience);
    return status;
}

namespace {

int32_t send_owing_marker(std::string_view lines) {
    const int32_t status = send_line(lines);
    if (status == 0 && link_open()) {
        OwedReplies &owed = g_session.link.owed;
        owed.owe_marker(owed.ready_time(monotonic_seconds()), g_hooks.grace_seconds);
    }
    return status;
}

}  // namespace

int32_t send_marker() {
    return send_owing_marker(kMarker);
}

int32_t send_echo_off() {
    return send_owing_marker("W0\r");
}

void note_work(double seconds) {
    if (link_open()) g_session.link.owed.add_work(monotonic_seconds(), seconds);
}

double reply_deadline(const OwedReplies::Entry &e) {
    if (std::isfinite(e.ready_at)) return e.deadline();
    return monotonic_seconds() + g_hooks.grace_seconds;
}

int32_t receive_reply(std::span<char> buffer, int32_t &count) {
    return receive_answer(buffer, count, {}, nullptr);
}

int32_t receive_answer(std::span<char> buffer, int32_t &count, std::string_view echo_of,
                       bool *echoed) {
    count = 0;
    if (!link_open()) return 0;
    OwedReplies &owed = g_session.link.owed;
    // The request just sent is the newest entry.
    const uint32_t mine = owed.newest();
    const int32_t index = owed.find(mine);
    double deadline = index >= 0 ? reply_deadline(owed.at(index))
                                 : deadline_after(reply_timeout(kQueryTimeout));
    // On a line in step the next record other than a marker's echo is the
    // answer, whatever its form: the controller answers in order.
    auto credit = [&](ReplyForm f) {
        if (f != ReplyForm::Marker && owed.in_step() && owed.find(mine) >= 0) {
            owed.take_for(mine, f, monotonic_seconds());
        } else {
            account_record(f);
        }
        report_due_notes();
        return owed.credited() == mine && mine != 0;
    };
    for (;;) {
        const int32_t status = receive_record_by(buffer, deadline, count);
        if (status == kNoRecordYet) {
            // Late or lost: the answer is given up, with everything before it.
            if (const int32_t i = owed.find(mine); i >= 0) owed.give_up_through(i);
            return raise_error(GC_ERR_TIMEOUT);
        }
        // A record too long for the buffer was dropped whole: it still
        // stands in its place.
        if (status == GC_ERR_OVERFLOW) {
            credit(form_of(as_text(buffer)));
            return status;
        }
        if (status != 0 || !whole(buffer, count)) return status;

        const std::string_view record(buffer.data(), static_cast<std::size_t>(count));
        // The controller's echo of the request is no reply; the answer
        // follows it within a second.
        if (echoed != nullptr && !echo_of.empty() && record.starts_with(echo_of)) {
            *echoed = true;
            deadline = deadline_after(reply_timeout(kEchoAnswerTimeout));
            continue;
        }
        if (credit(form_of(record))) return 0;
        // Someone else's record (a marker's echo, one nobody asked for):
        // the answer is still to come.
    }
}

void take_owed_reply(double deadline, int32_t &ier, OwedReplies::Owner *owner) {
    char reply[kReplyLen];
    int32_t count = 0;
    ier = receive_record_by(reply, deadline, count);
    if (ier == GC_ERR_OVERFLOW) {
        const OwedReplies::Owner o = account_record(form_of(as_text(reply)));
        if (owner != nullptr) *owner = o;
        return;
    }
    if (ier != 0) return;
    // The host's interruption ended the reception before the record did.
    if (!whole(reply, count)) {
        ier = raise_error(GC_ERR_INTERRUPTED);
        return;
    }
    const OwedReplies::Owner o = account_record(form_of({reply, static_cast<std::size_t>(count)}));
    if (owner != nullptr) *owner = o;
}

void report_due_notes() {
    int32_t shutter = -1, attenuator = -1;
    while (g_session.link.owed.take_due_note(shutter, attenuator)) {
        if (shutter >= 0) notify_shutter(shutter);
        if (attenuator >= 0) notify_attenuator(attenuator);
    }
}

}  // namespace gonioctl
