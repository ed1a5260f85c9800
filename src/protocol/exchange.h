// SPDX-License-Identifier: LGPL-2.1-or-later
// Requests and their answers, kept in step with the replies the controller
// still owes (base/owed.h).
//
// A request's answer comes once the controller is free of the work sent
// before it (a move, a homing, a wait), within the reader's patience after
// that. A record goes to the oldest entry that can have sent it; a request
// goes out only while the line is in step (nothing given up could still
// send a record like its answer), which a marker restores after a loss.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/owed.h"

namespace gonioctl {

// Seconds a query waits for its reply, and the patience of any reply the
// library has no other time for.
inline constexpr float kQueryTimeout = 15.0f;

// Sends a request as one line whose answer is `replies` records of form f.
// Once the controller has it, they are owed: by when the work sent before
// ends, plus patience seconds.
int32_t send_request(std::string_view text, int32_t replies, ReplyForm f, float patience);
// As send_request, one command per line (the splitter).
int32_t send_request_commands(std::string_view text, int32_t replies, ReplyForm f,
                              float patience);
// Sends a marker: "W0" twice, whose echo no reply resembles. Owed once the
// controller has it; its record is waited for the grace after the work
// sent before it.
int32_t send_marker();
// Turns the controller's echo off ("W0" while it is on): the echo of that
// "W0" is a marker's.
int32_t send_echo_off();
// The controller was sent work that keeps it from answering for `seconds`
// (infinite: until further notice, as manual mode). Sent while the link is
// open only; call it once the controller has the work.
void note_work(double seconds);
// The time a reply owed by the entry is due at the latest: when the work
// before it should end, plus its reader's patience; only the grace from now
// when the work has no known end.
double reply_deadline(const OwedReplies::Entry &e);

// Receives the answer to the request just sent: the next record its entry
// gets, by its deadline. Records of others on the way (a marker's echo, a
// record nobody asked for) go to their entries. A deadline that passes
// gives GC_ERR_TIMEOUT: the answer is given up (it may come late, or never).
int32_t receive_reply(std::span<char> buffer, int32_t &count);
// As receive_reply, for a request the controller may echo: a record that
// starts with echo_of is its echo (echoed is set), not a reply, and the
// answer is then awaited for kEchoAnswerTimeout more.
int32_t receive_answer(std::span<char> buffer, int32_t &count, std::string_view echo_of,
                       bool *echoed);
// Seconds the answer to an echoed request may take after its echo.
inline constexpr float kEchoAnswerTimeout = 1.0f;

// Reads the next record by the deadline and gives it to its entry (owner:
// whose it was). ier is 0, kNoRecordYet when the deadline passed,
// GC_ERR_INTERRUPTED when the host's interruption ended the wait, or the
// reception's failure.
void take_owed_reply(double deadline, int32_t &ier, OwedReplies::Owner *owner = nullptr);

// Tells the host what the notes whose turn has come hold (the shutter and
// attenuator as lines carried out by now leave them).
void report_due_notes();

}  // namespace gonioctl
