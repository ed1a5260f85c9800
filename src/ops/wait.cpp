// SPDX-License-Identifier: LGPL-2.1-or-later
// Drive completion wait. After a drive request the controller works through
// its command lines and finally reports its angles. The wait reads reply
// records one at a time: an angle reply ends the drive (angles stored and
// reported, shutter bits and status words decoded); on a counting drive each
// other record is a reading; "ST" records carry a single value. After every
// record the host is asked whether the user wants to interrupt, which resets
// the controller. The waiting itself happens in the record reception.
#include "ops/wait.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "base/callbacks.h"
#include "base/clock.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/numbers.h"
#include "base/session.h"
#include "base/text.h"
#include "base/trace.h"
#include "base/angle.h"
#include "ops/angle_reply.h"
#include "ops/drive_end.h"
#include "ops/reset.h"
#include "protocol/exchange.h"
#include "protocol/line.h"
#include "protocol/query.h"

namespace gonioctl {

namespace {

constexpr int32_t kRecordLen = 80;

bool holds_point(std::string_view text) {
    return text.find('.') != npos;
}

// How one record was handled.
enum class Outcome {
    Next,    // taken (an angle reply, a reading, an "ST" value, or ignored)
    Failed,  // unreadable: ier set; the drive goes on
    Reset,   // the controller reported a fault and was reset: ier set
};

// Takes an angle reply (angle_reply.h: the drive wait's reader): angles
// stored and reported, shutter bits and status words decoded; when it ends
// the drive, the end is compared with the line and reported. False (nothing
// changed) when one of the four fields cannot be read. On a status that
// stops the drive, ier is set and reset_needed is true.
bool take_angle_reply(std::string_view record, int32_t &ier, bool &reset_needed) {
    float work[4];
    int32_t word1 = 0;
    int32_t word2 = 0;
    if (!read_drive_angles(record, work, word1, word2)) return false;
    for (int32_t k = 0; k < 4; ++k) g_session.controller.angles[k] = work[k];
    note_angle_record(work, word1, word2);
    notify_angles(g_session.controller.angles);

    notify_shutter(((word1 & kShutterLineBit) != 0 ? 2 : 0) +
                   ((word1 & kAttenuatorLineBit) != 0 ? 1 : 0));

    ier = status_words_error(word1, word2);
    if (ier != 0) {
        reset_needed = true;
        drive_ended_in_failure();
        return true;
    }
    // The reply that closes the line ends the drive: readings that did not
    // come before it are not coming.
    g_session.controller.readings_outstanding = 0;
    drive_ended_at(g_session.controller.angles);
    drive_at_rest();
    return true;
}

// Reads a whole number (the nearest to the number in text) into reading.
// False, with ier set, when the text holds none.
bool take_value(std::string_view text, int32_t &reading, bool &has_reading, int32_t &ier) {
    float v = 0.0f;
    int32_t value = 0;
    if (read_real(text, v) != 0 || !nearest_int(v, value)) {
        ier = raise_error(GC_ERR_BAD_NUMBER);
        return false;
    }
    reading = value;
    has_reading = true;
    return true;
}

// A record that is not an angle reply: an "ST" value, a reading of the
// counting command, or, with no readings expected, nothing of interest.
Outcome take_other(std::string_view record, int32_t &reading, bool &has_reading, int32_t &ier) {
    if (const std::size_t st = record.find("ST"); st != npos) {
        return take_value(record.substr(st + 2), reading, has_reading, ier) ? Outcome::Next
                                                                            : Outcome::Failed;
    }
    if (g_session.controller.readings_outstanding == 0) return Outcome::Next;

    g_session.controller.readings_received += 1;
    if (!take_value(record, reading, has_reading, ier)) return Outcome::Failed;
    g_session.controller.readings_outstanding += 1;
    g_session.controller.reading_number += 1;
    return Outcome::Next;
}

// What the wait reads records for.
enum class Reading {
    Drive,     // a drive is owed: its readings and the angle reply that ends it
    Any,       // no drive was made: the next record, whatever it is
    AfterEnd,  // the last drive ended and was reported: a value already waiting
};

// Whether a record is the wait's business: a drive's readings and the angle
// reply that ends it; with no drive owed, a record nobody else asked for
// (after a drive's end, not an angle reply: that end was reported). A
// marker's echo or a late answer to another request is not.
bool drives_record(OwedReplies::Owner owner, Reading mode, std::string_view record) {
    using Owner = OwedReplies::Owner;
    if (owner == Owner::Drive || owner == Owner::DriveEnd) return true;
    if (owner != Owner::Unowed || mode == Reading::Drive) return false;
    return mode == Reading::Any || form_of(record) != ReplyForm::Angles;
}

// One received record of count characters, struck off the owed replies. A
// record of the drive is handled: an angle reply ends it, anything else is
// a reading or an "ST" value. *mine tells whether it was the wait's.
Outcome take_record(const char (&buffer)[kRecordLen], int32_t count, int32_t &reading,
                    bool &has_reading, int32_t &ier, Reading mode, bool *mine) {
    std::string_view record(buffer, static_cast<std::size_t>(std::min(count, kRecordLen)));
    if (record.back() == '\r') record.remove_suffix(1);
    // With no drive owed, a record nobody asked for is what the wait reads:
    // it does not put the line out of step.
    const OwedReplies::Owner owner = account_record(form_of(record), mode != Reading::Drive);
    *mine = drives_record(owner, mode, record);
    if (record.empty()) {
        ier = raise_error(GC_ERR_EMPTY_RECORD);
        return Outcome::Failed;
    }
    if (!*mine) {
        // A record nobody asked for still carries an "ST" value the host
        // may want; anything else of it is not the drive's.
        if (owner == OwedReplies::Owner::Unowed && record.find("ST") != npos)
            return take_other(record, reading, has_reading, ier);
        return Outcome::Next;
    }

    // An angle reply is told by a decimal point before its CR.
    if (holds_point(record) && owner != OwedReplies::Owner::Drive) {
        bool reset_needed = false;
        if (take_angle_reply(record, ier, reset_needed)) {
            if (!reset_needed) return Outcome::Next;
            // Collision or a controller fault: stop the controller.
            int32_t scratch = 0;
            hard_reset(scratch);
            return Outcome::Reset;
        }
    }
    return take_other(record, reading, has_reading, ier);
}

// Receives one record by the deadline. A record too long for the buffer is
// dropped whole, and it still counts as the record it stands for.
void receive_drive_record(char (&record)[kRecordLen], double deadline, int32_t &count,
                          int32_t &ier) {
    ier = receive_record_by(record, deadline, count);
    if (ier == GC_ERR_OVERFLOW) account_record(form_of(as_text(record)));
}

// The host's interruption of a drive: the controller is reset and the
// angles it stopped at are reported.
void interrupt_drive(int32_t &ier) {
    drive_ended_in_failure();
    set_interrupt(0);
    int32_t scratch = 0;
    hard_reset(scratch);
    notify_angles(g_session.controller.angles);
    ier = raise_error(GC_ERR_INTERRUPTED);
    set_interrupt(1);
}

// Hands the host what another exchange took of the drive.
void report_taken(int32_t &reading, int32_t &ier) {
    if (g_session.taken.has_reading) reading = g_session.taken.reading;
    ier = g_session.taken.ier;
    g_session.taken = TakenRecords{};
}

}  // namespace

void drive_at_rest() {
    g_session.controller.readings_outstanding = 0;
    if (g_session.drive_ended == DriveEnded::Running) g_session.drive_ended = DriveEnded::Reported;
    notify_motion(0);
}

void drive_settled() {
    drive_line_settled();
    drive_at_rest();
}

void drive_records_owed(int32_t readings, bool angles, double seconds) {
    if (!link_open()) return;
    if (angles) drive_line_sent();
    g_session.drive_ended = DriveEnded::Running;
    OwedReplies &owed = g_session.link.owed;
    const double ready = owed.ready_time(monotonic_seconds()) + seconds;
    owed.owe_drive(readings, angles, ready, reply_timeout(kQueryTimeout));
    g_session.taken = TakenRecords{};
}

void take_owed_record(double deadline, int32_t &ier) {
    ier = 0;
    char record[kRecordLen];
    int32_t count = 0;
    receive_drive_record(record, deadline, count, ier);
    if (ier == kNoRecordYet) return;
    const bool drive = g_session.link.owed.drive_owed();
    if (ier != 0) {
        if (drive || g_session.drive_ended != DriveEnded::Running) return;
        // The controller reset itself and owes nothing any more.
        g_session.taken.any = true;
        g_session.taken.ier = ier;
        drive_at_rest();
        ier = 0;
        return;
    }
    if (drive && ask_interrupt() != 0) {
        // The host wants the circles stopped: the controller is reset.
        interrupt_drive(ier);
        g_session.taken.any = true;
        g_session.taken.ier = ier;
        drive_at_rest();
        return;
    }
    if (count <= 0) {
        // The host's interruption ended the reception; the record is still to come.
        ier = raise_error(GC_ERR_INTERRUPTED);
        return;
    }
    int32_t status = 0;
    bool mine = false;
    const Outcome outcome = take_record(record, count, g_session.taken.reading,
                                        g_session.taken.has_reading, status, Reading::Drive,
                                        &mine);
    if (!mine) return;
    g_session.taken.any = true;
    if (g_session.taken.ier == 0) g_session.taken.ier = status;
    if (outcome == Outcome::Reset) {
        drive_at_rest();
        ier = status;
    }
}

void wait_for_drive(int32_t nwait, int32_t &reading, float timeout, int32_t &ier) {
    ier = 0;
    if (!link_open()) return;
    const double start = monotonic_seconds();
    OwedReplies &owed = g_session.link.owed;

    // The last drive has ended and the host was told: there is nothing to
    // wait for, only a value already on the line to read.
    const bool after_end = g_session.drive_ended == DriveEnded::Reported &&
                           !owed.drive_owed() && !g_session.taken.any;
    if (after_end && waiting_count() <= 0) return;

    // Replies owed to earlier requests come before the drive's records.
    for (;;) {
        const int32_t first = owed.first_expected();
        if (first < 0 || owed.at(first).kind == OwedReplies::Kind::Drive) break;
        take_owed_record(deadline_after(timeout), ier);
        if (ier == kNoRecordYet) ier = raise_error(GC_ERR_TIMEOUT);
        if (ier != 0) return;
        report_due_notes();
    }
    // Records of the drive that another exchange took are reported first.
    if (g_session.taken.any && !owed.drive_owed()) {
        report_taken(reading, ier);
        return;
    }
    if (g_session.taken.has_reading && nwait > 0 &&
        g_session.controller.readings_received >= nwait) {
        reading = g_session.taken.reading;
        g_session.taken.has_reading = false;
        return;
    }

    // A wait that ends early ends the drive as far as the host is concerned,
    // unless the drive's records are still owed: then the controller is
    // still at work (a time-out, a garbled record, a lost device) and a
    // later wait, or the next exchange, takes them.
    auto end_early = [&owed] {
        if (!owed.drive_owed()) drive_at_rest();
    };
    // With no drive owed the wait reads the next record as any record.
    const Reading mode = owed.drive_owed() ? Reading::Drive
                         : after_end      ? Reading::AfterEnd
                                          : Reading::Any;
    for (;;) {
        char record[kRecordLen];
        int32_t count = 0;
        receive_drive_record(record, deadline_after(timeout), count, ier);
        if (ier == kNoRecordYet) ier = raise_error(GC_ERR_TIMEOUT);
        if (ier != 0) return end_early();

        if (ask_interrupt() != 0) {
            interrupt_drive(ier);
            drive_at_rest();
            return;
        }

        const double elapsed = seconds_since(start);
        if (tracing(6))
            TraceLine("DRSCWAIT Timeout, time, NC ")
                << static_cast<double>(timeout) << static_cast<double>(elapsed) << count << nwait
                << g_session.controller.readings_received << g_session.controller.reading_number;

        if (count <= 0) {
            ier = raise_error(GC_ERR_EMPTY_RECORD);
            return end_early();
        }
        // The record is taken even when the wait has run out of time: it may
        // be the angle reply that ends the drive, and nothing else reads it.
        bool has_reading = false;
        bool mine = false;
        const Outcome outcome =
            take_record(record, count, reading, has_reading, ier, mode, &mine);
        report_due_notes();
        if (outcome == Outcome::Reset) {
            drive_at_rest();
            return;
        }
        if (outcome == Outcome::Failed) return end_early();
        // A record that was not the drive's (a marker's echo, a late answer)
        // does not end the wait.
        if (!mine) {
            if (timeout > 0.0f && elapsed > timeout) {
                ier = raise_error(GC_ERR_TIMEOUT);
                return end_early();
            }
            continue;
        }

        if (nwait > 0 && g_session.controller.readings_received < nwait) {
            if (timeout > 0.0f && elapsed > timeout) {
                ier = raise_error(GC_ERR_TIMEOUT);
                return end_early();
            }
            continue;
        }
        ier = 0;
        return;
    }
}

}  // namespace gonioctl
