// SPDX-License-Identifier: LGPL-2.1-or-later
// Command transmission and reply reception on the controller link.
//
// A command line goes out whole, up to its trimmed length; the caller
// supplies the CR. A reply record is everything up to and including a CR,
// with LF, XON and XOFF dropped and the top bit of every byte cleared; BEL,
// EOT and ACK end reception at once as one-character signal records. The
// port buffers what arrives; the reader takes it byte after byte, exactly
// as if each byte had been read on its own.
#include "protocol/line.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "base/callbacks.h"
#include "base/clock.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/session.h"
#include "base/text.h"
#include "base/trace.h"
#include "transport/port.h"

namespace gonioctl {

namespace {

// Length of the texts handed to trace_cb.
constexpr int32_t kTraceTextLen = 120;

// Longest slice spent blocked between two questions to the host's interrupt
// callback, when one is registered.
constexpr double kWaitSliceSeconds = 0.010;

// Hands the host a 120-character text: the marker and the text.
void trace_text(char marker, std::string_view text) {
    char line[kTraceTextLen];
    FieldWriter(line).chr(marker).lit(text.substr(0, kTraceTextLen - 1));
    notify_trace(as_text(line));
}

// A record too long for its reader is garbage to that reader. Its rest is
// read and dropped up to its CR, so that the tail cannot pass for the next
// record: for as long as bytes keep coming, at most this long.
constexpr float kDropTimeout = 1.0f;
// A pause this long in the middle of a record means no more of it is coming.
constexpr int32_t kDropGapMs = 100;

// Reads and drops the rest of the current record. Returns true when it
// ended with its CR.
bool drop_rest_of_record() {
    const double start = monotonic_seconds();
    while (seconds_since(start) <= kDropTimeout) {
        if (bytes_ready() <= 0) {
            if (wait_readable(kDropGapMs) != 0) return false;
            if (bytes_ready() <= 0) return false;
        }
        char byte = 0;
        int32_t done = 0;
        if (read_bytes({&byte, 1}, done) != 0) return false;
        if (done == 1 && (byte & 127) == kCR) return true;
    }
    return false;
}

// Milliseconds to block while nothing is waiting (-1: without limit): until
// the deadline, or, with an interrupt callback registered, at most one
// slice, so that the host is asked every 10 ms. Without either, nothing but
// arriving bytes can end the wait.
int32_t wait_ms(double deadline) {
    const bool asking = g_session.callbacks.interrupt != nullptr;
    const bool limited = std::isfinite(deadline);
    if (!limited && !asking) return -1;
    double wait = limited ? deadline - monotonic_seconds() : kWaitSliceSeconds;
    if (asking && wait > kWaitSliceSeconds) wait = kWaitSliceSeconds;
    const double ms = std::ceil(wait * 1000.0);
    if (ms < 1.0) return 1;
    return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}

// The byte as the reader takes it: the top bit cleared.
char seven_bit(char byte) {
    return static_cast<char>(static_cast<unsigned char>(byte) & 127);
}

int32_t code_of(char byte) {
    return static_cast<int32_t>(static_cast<unsigned char>(byte));
}

// A record too long for the reader's buffer: its rest is dropped.
int32_t overflow() {
    const int32_t status = raise_error(GC_ERR_OVERFLOW);
    if (tracing(4)) TraceLine("GCGETW buffer overflow");
    drop_rest_of_record();
    return status;
}

}  // namespace

int32_t send_line(std::string_view text) {
    if (!link_open()) return 0;
    // The controller holds the start of a line that could not be finished:
    // anything sent now would be read as its continuation.
    if (g_session.link.line_cut) return raise_error(GC_ERR_XON_TIMEOUT);
    const std::string_view line = significant(text);
    if (!line.empty()) {
        // The whole line in one write: it reaches the controller whole, or
        // the failure is reported and nothing further is sent after it.
        int32_t done = 0;
        const int32_t st = write_bytes(line, done);
        if (st != 0) {
            if (done > 0) g_session.link.line_cut = true;
            const int32_t status = st == kErrWriteTimeout ? raise_error(GC_ERR_XON_TIMEOUT) : st;
            if (tracing(3)) TraceLine("GCPUT1 not sent, bytes out, status") << done << status;
            return status;
        }
    }
    if (tracing(3)) {
        if (tracing(5)) {
            for (char c : line) TraceLine("GCPUT1:  ") << code_of(c);
        }
        // The line without its CR; an all-blank text still shows its first
        // position.
        std::size_t shown = !line.empty() && line.back() == kCR ? line.size() - 1 : line.size();
        if (shown < 1) shown = 1;
        const std::string_view traced = text.substr(0, shown);
        TraceLine(">") << traced;
        trace_text('>', traced);
    }
    return 0;
}

double deadline_after(double timeout) {
    if (!(timeout > 0.0)) return std::numeric_limits<double>::infinity();
    return monotonic_seconds() + timeout;
}

bool more_within(double seconds) {
    if (bytes_waiting() > 0) return true;
    const int32_t ms = static_cast<int32_t>(std::ceil(seconds * 1000.0));
    return wait_readable(ms > 0 ? ms : 1) == 0 && bytes_waiting() > 0;
}

int32_t receive_record(std::span<char> buffer, float timeout, int32_t &count) {
    const int32_t status = receive_record_by(buffer, deadline_after(timeout), count);
    return status == kNoRecordYet ? raise_error(GC_ERR_TIMEOUT) : status;
}

int32_t receive_record_by(std::span<char> buffer, double deadline, int32_t &count) {
    count = 0;
    blank_fill(buffer);
    if (!link_open()) return 0;
    const auto len = static_cast<int32_t>(buffer.size());
    LinkState &link = g_session.link;

    // A record that an earlier reader left unfinished goes on here.
    int32_t k = 0;
    if (link.partial_len > 0) {
        if (link.partial_len > len) {
            link.partial_len = 0;
            return overflow();
        }
        k = link.partial_len;
        std::copy_n(link.partial, k, buffer.begin());
        link.partial_len = 0;
    }
    // Whoever stops before the CR leaves what came for the next reader.
    auto keep_partial = [&]() {
        const int32_t n = k < kPartialRecordLen ? k : kPartialRecordLen;
        std::copy_n(buffer.begin(), n, link.partial);
        link.partial_len = n;
    };

    double asked_at = -std::numeric_limits<double>::infinity();
    for (;;) {
        const int32_t q = bytes_ready();
        if (q > 0) {
            if (tracing(7)) TraceLine("GCGETW IS:") << q;
            char byte = 0;
            const int32_t st = read_bytes({&byte, 1}, count);
            if (tracing(8)) TraceLine("COMREAD IC,NRET,IER:") << code_of(byte) << count << st;
            if (st != 0) {
                keep_partial();
                return st;
            }
            if (count == 1) {
                if (tracing(6)) TraceLine("GCGETW IC: ") << code_of(byte);
                const char c = seven_bit(byte);
                if (tracing(4)) {
                    if (c == kXON) TraceLine("XON");
                    if (c == kXOFF) TraceLine("XOFF");
                }
                // XON, XOFF and LF are dropped. They still pass the time-out
                // and interrupt checks below, so a line that carries nothing
                // else cannot hold the reader past its time-out.
                const bool dropped = c == kXON || c == kXOFF || c == kLF;
                if (c == kBEL || c == kEOT || c == kACK) {
                    // The controller has reset: whatever it owed is gone.
                    if (len > 0) buffer[0] = c;
                    count = 1;
                    link.owed.forget();
                    flush_input();
                    return raise_error(GC_ERR_INTERRUPTED);
                }
                if (!dropped) {
                    ++k;
                    if (k > len) return overflow();
                    buffer[static_cast<std::size_t>(k - 1)] = c;
                    if (c == kCR) {
                        count = k;
                        if (tracing(4)) {
                            const std::string_view record(buffer.data(),
                                                          static_cast<std::size_t>(k));
                            TraceLine("<") << record;
                            trace_text('<', record);
                        }
                        return 0;
                    }
                }
            }
        }
        const double now = monotonic_seconds();
        if (now > deadline) {
            keep_partial();
            return kNoRecordYet;
        }
        // The host is asked on the first pass and then once a slice: on a
        // slow line every byte comes on its own, and asking for each would
        // call the host some fifty times per angle reply.
        if (now - asked_at >= kWaitSliceSeconds) {
            asked_at = now;
            if (ask_interrupt() != 0) {
                keep_partial();
                return 0;
            }
        }
        if (q <= 0) {
            // Nothing waiting: block until a byte arrives or the wait ends.
            // A device or connection that has gone away ends it at once.
            const bool asking = g_session.callbacks.interrupt != nullptr;
            const double until = asking ? std::min(deadline, asked_at + kWaitSliceSeconds)
                                        : deadline;
            if (const int32_t st = wait_readable(wait_ms(until)); st != 0) {
                if (tracing(4)) TraceLine("GCGETW device gone, status") << st;
                keep_partial();
                return st;
            }
        }
    }
}

OwedReplies::Owner account_record(ReplyForm f, bool discarded) {
    return g_session.link.owed.attribute(f, monotonic_seconds(), !discarded);
}

void flush_input() {
    if (!link_open()) return;
    LinkState &link = g_session.link;
    // Records discarded here are struck off the owed replies, so that
    // nobody waits for a reply that is gone; a record begun by an earlier
    // reader is discarded with the rest of it. A record's decimal points
    // tell its form, and its first characters whether it is a marker.
    std::string_view begun(link.partial, static_cast<std::size_t>(link.partial_len));
    auto points = static_cast<std::size_t>(std::count(begun.begin(), begun.end(), '.'));
    char head[4] = {};
    std::size_t head_len = std::min<std::size_t>(begun.size(), sizeof head);
    std::copy_n(begun.begin(), head_len, head);
    std::size_t length = begun.size();
    link.partial_len = 0;
    auto discard = [&](char byte) {
        const char c = seven_bit(byte);
        if (c == kBEL || c == kEOT || c == kACK) {
            link.owed.forget();
        } else if (c == kCR) {
            const std::string_view start(head, head_len);
            const ReplyForm f = length <= sizeof head && form_of(start) == ReplyForm::Marker
                                    ? ReplyForm::Marker
                                    : form_of_points(points);
            if (account_record(f, true) == OwedReplies::Owner::DriveEnd)
                link.owed.drive_end_discarded();
            points = length = head_len = 0;
        } else if (c != kLF && c != kXON && c != kXOFF) {
            if (c == '.') ++points;
            if (head_len < sizeof head) head[head_len++] = c;
            ++length;
        }
    };
    // A controller that never stops sending would otherwise keep the flush,
    // and every query behind it, going for ever: after the last pass the
    // flush gives up, and the next reader meets whatever is still arriving.
    int32_t q = bytes_waiting();
    for (int32_t pass = 1; q > 0; ++pass) {
        if (pass > g_hooks.flush_passes) {
            if (tracing(5)) TraceLine("Flush: line still busy, bytes waiting") << q;
            return;
        }
        for (int32_t i = 0; i < q; ++i) {
            char byte = 0;
            int32_t done = 0;
            if (read_bytes({&byte, 1}, done) != 0) return;
            discard(byte);
            if (tracing(5)) {
                TraceLine("Flush:  ") << q << code_of(byte) << std::string_view(&byte, 1);
            }
        }
        pause_for(0.1f);
        q = bytes_waiting();
    }
}

int32_t waiting_count() {
    if (!link_open()) return -1;
    // A record begun and not yet delivered is waiting too.
    return bytes_waiting() + g_session.link.partial_len;
}

}  // namespace gonioctl
