// SPDX-License-Identifier: LGPL-2.1-or-later
// Command transmission and reply reception on the controller link.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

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
// blank-filled first; timeout <= 0 waits without limit. A record begun by an
// earlier reader that gave up (time-out, interruption) is continued, not
// lost. A record longer than the buffer gives GC_ERR_OVERFLOW and its rest is
// dropped up to its CR. count is the record's length; the host's
// interruption ends the wait with status 0 and no CR in the buffer.
int32_t receive_record(std::span<char> buffer, float timeout, int32_t &count);
// send_line for a request that the controller answers with `replies`
// records: once the controller has it, they are owed until read.
int32_t send_request(std::string_view text, int32_t replies);
// receive_record for a record the controller owes as a plain reply: a
// complete record is struck off the owed replies.
int32_t receive_reply(std::span<char> buffer, float timeout, int32_t &count);
// The time-outs the library chooses itself (not the host's), multiplied by
// the hooks' time-out scale: 1 except in tests, which shorten the long waits.
inline float reply_timeout(float seconds) {
    return seconds * g_hooks.timeout_scale;
}

// Discards every received byte waiting (and a record begun), looking again
// after a pause while more keeps arriving, for at most the hooks' flush
// passes. Discarded records are struck off the owed replies.
void flush_input();
// Number of received bytes waiting, -1 while the link is closed: those the
// port holds (its buffer and the connection; on rfc2217 data bytes only) and
// a record begun by a reader that gave up.
int32_t waiting_count();

}  // namespace gonioctl
