// Command transmission and reply reception on the controller link.
//
// Commands go out byte by byte up to their trimmed length; the caller
// supplies the CR. A reply record is everything up to and including a CR,
// with LF, XON and XOFF dropped and the top bit of every byte cleared; BEL,
// EOT and ACK end reception at once as one-character signal records.
#include "protocol/line.h"

#include "base/callbacks.h"
#include "base/clock.h"
#include "base/errors.h"
#include "base/session.h"
#include "base/text.h"
#include "base/trace.h"
#include "transport/terminal.h"

namespace gonioctl {

namespace {

// Codes of the library's own error values used here.
constexpr int32_t kErrTimeout = 10;
constexpr int32_t kErrXonTimeout = 12;
constexpr int32_t kErrOverflow = 13;
constexpr int32_t kErrInterrupted = 14;

// Length of the texts handed to trace_cb.
constexpr int32_t kTraceTextLen = 120;

// Longest slice spent blocked in poll(2) between looks at the clock and the
// host's interrupt callback.
constexpr double kWaitSliceSeconds = 0.010;

// Hands the host a 120-character text: the marker and the first n characters.
void trace_text(char marker, const char *text, int32_t n) {
    char line[kTraceTextLen];
    blank_fill(line, kTraceTextLen);
    line[0] = marker;
    if (n > kTraceTextLen - 1) n = kTraceTextLen - 1;
    for (int32_t i = 0; i < n; ++i) line[1 + i] = text[i];
    notify_trace(line, kTraceTextLen);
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
        int32_t q = 0;
        int32_t dataflag = 0;
        COMQUEUE(q, dataflag);
        if (q <= 0) {
            if (COMWAIT(kDropGapMs) != 0) return false;
            COMQUEUE(q, dataflag);
            if (q <= 0) return false;
        }
        char byte = 0;
        int32_t done = 0;
        int32_t st = 0;
        COMREAD(&byte, 1, done, st);
        if (st != 0) return false;
        if (done == 1 && (byte & 127) == kCR) return true;
    }
    return false;
}

// Milliseconds to block while nothing is waiting: one slice, or less when
// the time-out comes sooner.
int32_t wait_slice_ms(float timeout, double start) {
    double slice = kWaitSliceSeconds;
    if (timeout > 0.0f) {
        const double left = timeout - seconds_since(start);
        if (left < slice) slice = left;
    }
    if (slice <= 0.0) return 1;
    auto ms = static_cast<int32_t>(slice * 1000.0 + 0.999);
    return ms < 1 ? 1 : ms;
}

}  // namespace

void GCPUT1(const char *text, int32_t len, int32_t &status) {
    status = 0;
    if (!link_open() || text == nullptr) return;
    // The controller holds the start of a line that could not be finished:
    // anything sent now would be read as its continuation.
    if (g_session.link.line_cut) {
        status = GCERR(kErrXonTimeout);
        return;
    }
    const int32_t n = TRIMLEN(text, len);
    if (n > 0) {
        // The whole line in one write: it reaches the controller whole, or
        // the failure is reported and nothing further is sent after it.
        int32_t done = 0;
        int32_t st = 0;
        COMWRITE(text, n, done, st);
        if (st != 0) {
            if (done > 0) g_session.link.line_cut = true;
            status = st == kErrWriteTimeout ? GCERR(kErrXonTimeout) : st;
            if (tracing(3)) TraceLine("GCPUT1 not sent, bytes out, status") << done << status;
            return;
        }
    }
    if (tracing(3)) {
        if (tracing(5)) {
            for (int32_t i = 0; i < n; ++i)
                TraceLine("GCPUT1:  ") << static_cast<int32_t>(static_cast<unsigned char>(text[i]));
        }
        int32_t m = (n > 0 && text[n - 1] == kCR) ? n - 1 : n;
        if (m < 1) m = 1;
        // An all-blank text still shows its first position.
        TraceLine(">").text(text, m <= len ? m : len);
        trace_text('>', text, m <= len ? m : len);
    }
}

void GCGETW(char *buf, int32_t len, float timeout, int32_t &count, int32_t &status) {
    count = 0;
    status = 0;
    if (buf != nullptr && len > 0) blank_fill(buf, len);
    if (!link_open()) return;
    if (buf == nullptr || len < 0) len = 0;

    // A record that an earlier reader left unfinished goes on here.
    int32_t k = 0;
    if (g_session.link.partial_len > 0) {
        if (g_session.link.partial_len > len) {
            g_session.link.partial_len = 0;
            status = GCERR(kErrOverflow);
            if (tracing(4)) TraceLine("GCGETW buffer overflow");
            drop_rest_of_record();
            return;
        }
        k = g_session.link.partial_len;
        for (int32_t i = 0; i < k; ++i) buf[i] = g_session.link.partial[i];
        g_session.link.partial_len = 0;
    }
    // Whoever stops before the CR leaves what came for the next reader.
    auto keep_partial = [&]() {
        const int32_t n = k < kPartialRecordLen ? k : kPartialRecordLen;
        for (int32_t i = 0; i < n; ++i) g_session.link.partial[i] = buf[i];
        g_session.link.partial_len = n;
    };

    const double start = monotonic_seconds();
    for (;;) {
        int32_t q = 0;
        int32_t dataflag = 0;
        COMQUEUE(q, dataflag);
        if (q > 0) {
            if (tracing(7)) TraceLine("GCGETW IS:") << q;
            char byte = 0;
            int32_t st = 0;
            COMREAD(&byte, 1, count, st);
            if (tracing(8))
                TraceLine("COMREAD IC,NRET,IER:")
                    << static_cast<int32_t>(static_cast<unsigned char>(byte)) << count << st;
            if (st != 0) {
                keep_partial();
                status = st;
                return;
            }
            if (count == 1) {
                if (tracing(6))
                    TraceLine("GCGETW IC: ")
                        << static_cast<int32_t>(static_cast<unsigned char>(byte));
                const char c = static_cast<char>(static_cast<unsigned char>(byte) & 127);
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
                    if (len > 0) buf[0] = c;
                    count = 1;
                    g_session.link.owed.forget();
                    gcflush();
                    status = GCERR(kErrInterrupted);
                    return;
                }
                if (!dropped) {
                    ++k;
                    if (k > len) {
                        status = GCERR(kErrOverflow);
                        if (tracing(4)) TraceLine("GCGETW buffer overflow");
                        drop_rest_of_record();
                        return;
                    }
                    buf[k - 1] = c;
                    if (c == kCR) {
                        count = k;
                        if (tracing(4)) {
                            TraceLine("<").text(buf, k);
                            trace_text('<', buf, k);
                        }
                        return;
                    }
                }
            }
        }
        if (timeout > 0.0f && seconds_since(start) > timeout) {
            keep_partial();
            status = GCERR(kErrTimeout);
            return;
        }
        if (ask_interrupt() != 0) {
            keep_partial();
            status = 0;
            return;
        }
        if (q <= 0) {
            // Nothing waiting: block until a byte arrives or the slice ends.
            // A device that has gone away ends the wait at once.
            int32_t st = COMWAIT(wait_slice_ms(timeout, start));
            if (st != 0) {
                if (tracing(4)) TraceLine("GCGETW device gone, status") << st;
                keep_partial();
                status = st;
                return;
            }
        }
    }
}

void send_request(const char *text, int32_t len, int32_t replies, int32_t &status) {
    GCPUT1(text, len, status);
    if (status == 0 && link_open()) g_session.link.owed.owe_replies(replies);
}

void receive_reply(char *buf, int32_t len, float timeout, int32_t &count, int32_t &status) {
    GCGETW(buf, len, timeout, count, status);
    // A whole record came, or an overlong one was dropped: either way it
    // is no longer owed.
    const bool whole = status == 0 && count > 0 && buf != nullptr && buf[count - 1] == kCR;
    if (whole || status == GCERR(kErrOverflow)) g_session.link.owed.reply_taken();
}

void gcflush() {
    if (!link_open()) return;
    // Records discarded here are struck off the replies still owed, so that
    // nobody waits for a reply that is gone; a record begun by an earlier
    // reader is discarded with the rest of it.
    bool point = false;
    for (int32_t i = 0; i < g_session.link.partial_len; ++i)
        point = point || g_session.link.partial[i] == '.';
    g_session.link.partial_len = 0;
    auto discard = [&point](char byte) {
        const char c = static_cast<char>(static_cast<unsigned char>(byte) & 127);
        if (c == kBEL || c == kEOT || c == kACK) {
            g_session.link.owed.forget();
        } else if (c == kCR) {
            g_session.link.owed.record_gone(point);
            point = false;
        } else if (c == '.') {
            point = true;
        }
    };
    int32_t dataflag = 0;
    int32_t q = 0;
    COMQUEUE(q, dataflag);
    // A controller that never stops sending would otherwise keep the flush,
    // and every query behind it, going for ever: after the last pass the
    // flush gives up, and the next reader meets whatever is still arriving.
    for (int32_t pass = 1; q > 0; ++pass) {
        if (pass > g_hooks.flush_passes) {
            if (tracing(5)) TraceLine("Flush: line still busy, bytes waiting") << q;
            return;
        }
        for (int32_t i = 0; i < q; ++i) {
            char byte = 0;
            int32_t done = 0;
            int32_t st = 0;
            COMREAD(&byte, 1, done, st);
            if (st != 0) return;
            discard(byte);
            if (tracing(5)) {
                char shown[1] = {byte};
                TraceLine("Flush:  ") << q << static_cast<int32_t>(static_cast<unsigned char>(byte))
                                      << std::string_view(shown, 1);
            }
        }
        GCSLEEP(0.1f);
        COMQUEUE(q, dataflag);
    }
}

void gcpoll(int32_t &count) {
    if (!link_open()) {
        count = -1;
        return;
    }
    int32_t dataflag = 0;
    COMQUEUE(count, dataflag);
    // A record begun and not yet delivered is waiting too.
    count += g_session.link.partial_len;
}

}  // namespace gonioctl
