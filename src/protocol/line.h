// SPDX-License-Identifier: LGPL-2.1-or-later
// Command transmission and reply reception on the controller link.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/owed.h"
#include "base/session.h"

namespace gonioctl {

// Control characters of the command language: the record end, the dropped
// line feed and flow-control characters, and the signals (a reset is
// answered with its own BEL or ACK).
inline constexpr char kCR = 13;
inline constexpr char kLF = 10;
inline constexpr char kXON = 17;  // DC1
inline constexpr char kXOFF = 19;
inline constexpr char kBEL = 7;
inline constexpr char kEOT = 4;
inline constexpr char kACK = 6;

// Sends the text up to its trimmed length in one write (the caller supplies
// the CR). Returns 0 once the controller has the line; the OS error number
// of a failed write; GC_ERR_XON_TIMEOUT when the controller held the line with XOFF
// past the hold time, or when an earlier line was cut off part-way (nothing
// is sent until a reset). Nothing is sent while the link is closed.
int32_t send_line(std::string_view text);
// Receives one reply record (up to and including CR) into the buffer,
// blank-filled first; timeout <= 0 (or NaN) waits without limit. A record
// begun by an earlier reader that gave up (time-out, interruption) is
// continued, not lost. A record longer than the buffer gives GC_ERR_OVERFLOW
// and its rest is dropped up to its CR. count is the record's length; the
// host's interruption ends the wait with status 0 and no CR in the buffer.
int32_t receive_record(std::span<char> buffer, float timeout, int32_t &count);
// As receive_record, waiting until the monotonic deadline (infinite: without
// limit). When the deadline passes it returns kNoRecordYet, which is no
// error of its own: the caller decides whether it is one.
int32_t receive_record_by(std::span<char> buffer, double deadline, int32_t &count);
// The status of a reception whose deadline passed before its record came.
// Never reaches a host: callers turn it into GC_ERR_TIMEOUT or go on.
inline constexpr int32_t kNoRecordYet = -100000;
// The time-outs the library chooses itself (not the host's), multiplied by
// the hooks' time-out scale: 1 except in tests, which shorten the long waits.
inline float reply_timeout(float seconds) {
    return seconds * g_hooks.timeout_scale;
}
// The monotonic time a wait of timeout seconds from now ends: infinite for
// a time-out of 0 or less, or NaN.
double deadline_after(double timeout);
// True when a byte arrives within the seconds (or is already waiting).
bool more_within(double seconds);

// Discards every received byte waiting (and a record begun), looking again
// after a pause while more keeps arriving, for at most the hooks' flush
// passes. Discarded records are struck off the owed replies (account_record).
void flush_input();
// Strikes a record that was read or discarded off the owed replies, without
// waiting: it belongs to the oldest entry that could have sent it (base/owed.h).
// f is the record's form (form_of). Says whose it was.
// A record that only the input flush discarded and nobody asked for is
// dropped (discarded true): the flush waited for the line to fall quiet.
OwedReplies::Owner account_record(ReplyForm f, bool discarded = false);
// Number of received bytes waiting, -1 while the link is closed: those the
// port holds (its buffer and the connection; on rfc2217 data bytes only) and
// a record begun by a reader that gave up.
int32_t waiting_count();

}  // namespace gonioctl
