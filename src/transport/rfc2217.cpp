// SPDX-License-Identifier: LGPL-2.1-or-later
#include "transport/rfc2217.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/clock.h"
#include "transport/tcp.h"

namespace gonioctl {

using namespace telnet;

namespace {

// Tells a SET-CONTROL answer that reports outbound flow control apart from other SET-CONTROL
// values, so that subnegotiation() can file it under flow_out and check it against the outbound
// request.
bool is_flow_out(uint8_t v) {
    return v == com_port::kFlowOutNone || v == com_port::kFlowOutXonXoff ||
           v == com_port::kFlowOutHardware || v == com_port::kFlowOutDcd ||
           v == com_port::kFlowOutDsr;
}

// This is the inbound counterpart; subnegotiation() tries it only after is_flow_out() has failed,
// and a value in neither set is ignored.
bool is_flow_in(uint8_t v) {
    return v == com_port::kFlowInNone || v == com_port::kFlowInXonXoff ||
           v == com_port::kFlowInHardware || v == com_port::kFlowInDtr;
}

// Waits until fd has one of events, or the deadline. Returns 0 when it has,
// ETIMEDOUT, or the errno value of a failed poll.
int wait_for(int fd, short events, int64_t deadline) {
    // A signal (EINTR) only loops again with the time left. So does a poll that returns 0 while
    // monotonic_ms() is still short of the deadline. Only the deadline ends a wait that nothing
    // satisfies.
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, ms_until(deadline));
        if (r > 0) return 0;
        if (r < 0 && errno != EINTR) return errno;
        if (r == 0 && monotonic_ms() >= deadline) return ETIMEDOUT;
    }
}

}  // namespace

// Assigning a default-constructed session clears everything at once: the outbox, the receiver
// state, the options, the wanted settings, the awaited answers and the overflow flag. Nothing from
// an earlier connection can then reach status().
void Rfc2217Session::start() {
    *this = Rfc2217Session();
    // The slots are marked Asked before the offers are queued, so negotiate() takes the server's
    // matching DO or WILL as an answer and does not repeat the offer. COM-PORT has no remote slot,
    // so a server's WILL COM-PORT is refused.
    local_[kBinarySlot] = local_[kGoAheadSlot] = local_[kComPortSlot] = Option::Asked;
    remote_[kBinarySlot] = remote_[kGoAheadSlot] = Option::Asked;
    queue_option(kWill, kBinary);
    queue_option(kDo, kBinary);
    queue_option(kWill, kSuppressGoAhead);
    queue_option(kDo, kSuppressGoAhead);
    queue_option(kWill, kComPort);
}

// Nothing is stored when these checks fail. A previous request stays as it was.
int Rfc2217Session::request_settings(const LineSettings &s) {
    if (s.baud <= 0 || s.data_bits < 5 || s.data_bits > 8) return EINVAL;
    want_baud_ = static_cast<uint32_t>(s.baud);
    want_data_size_ = static_cast<uint8_t>(s.data_bits);
    // The letters map to the COM-PORT-OPTION parity values, for example 'E' gives 3. Any other
    // letter gives 0, which means parity is neither sent nor awaited.
    switch (s.parity) {
        case 'N':
            want_parity_ = 1;
            break;
        case 'O':
            want_parity_ = 2;
            break;
        case 'E':
            want_parity_ = 3;
            break;
        case 'M':
            want_parity_ = 4;
            break;
        case 'S':
            want_parity_ = 5;
            break;
        default:
            want_parity_ = 0;
            break;
    }
    // The comparisons are exact: 1.5f gives 3. A value such as 2.5 gives 0, so no stop size is
    // requested.
    want_stop_ = s.stop_bits == 1.0f ? 1 : s.stop_bits == 2.0f ? 2 : s.stop_bits == 1.5f ? 3 : 0;
    // Only 'X' sets both directions. 'C' and 'D' set only the outbound direction, and 'H' only the
    // inbound one. Any other letter leaves both at 0, so no SET-CONTROL request is sent.
    want_flow_out_ = want_flow_in_ = 0;
    switch (s.flow) {
        case 'X':
            want_flow_out_ = com_port::kFlowOutXonXoff;
            want_flow_in_ = com_port::kFlowInXonXoff;
            break;
        case 'C':
            want_flow_out_ = com_port::kFlowOutHardware;
            break;
        case 'H':
            want_flow_in_ = com_port::kFlowInDtr;
            break;
        case 'D':
            want_flow_out_ = com_port::kFlowOutDsr;
            break;
        default:
            break;
    }
    // Clearing settings_sent_ lets a second call queue its requests again. If COM-PORT is not yet
    // in force, queue_settings() does nothing here, and negotiate() calls it when the server's DO
    // COM-PORT arrives.
    settings_wanted_ = true;
    settings_sent_ = false;
    queue_settings();
    return 0;
}

void Rfc2217Session::queue_settings() {
    if (!settings_wanted_ || settings_sent_ || com_port() != Option::Yes) return;
    // In the order the protocol recommends: rate, size, parity, stop bits.
    queue_request(com_port::kSetBaudRate, want_baud_, 4);
    queue_request(com_port::kSetDataSize, want_data_size_, 1);
    // awaiting_ is assigned rather than OR'd, which replaces any bits left from an earlier round.
    // Baud rate and data size are always awaited, because request_settings() guarantees both are
    // non-zero.
    awaiting_ = kAwaitBaud | kAwaitDataSize;
    if (want_parity_ != 0) {
        queue_request(com_port::kSetParity, want_parity_, 1);
        awaiting_ |= kAwaitParity;
    }
    if (want_stop_ != 0) {
        queue_request(com_port::kSetStopSize, want_stop_, 1);
        awaiting_ |= kAwaitStopSize;
    }
    if (want_flow_out_ != 0) {
        // Both directions use the same SET-CONTROL command. The server's answers are told apart by
        // their value in subnegotiation().
        queue_request(com_port::kSetControl, want_flow_out_, 1);
        awaiting_ |= kAwaitFlowOut;
    }
    if (want_flow_in_ != 0) {
        queue_request(com_port::kSetControl, want_flow_in_, 1);
        awaiting_ |= kAwaitFlowIn;
    }
    settings_sent_ = true;
}

void Rfc2217Session::queue(std::span<const unsigned char> bytes) {
    // A message that does not fit is dropped whole, never cut.
    if (bytes.size() > kOutboxCapacity - out_len_) {
        overflow_ = true;
        return;
    }
    std::memcpy(out_ + out_len_, bytes.data(), bytes.size());
    out_len_ += bytes.size();
}

void Rfc2217Session::queue_option(unsigned char verb, unsigned char option) {
    const unsigned char msg[] = {kIac, verb, option};
    queue(msg);
}

void Rfc2217Session::queue_request(uint8_t command, uint32_t value, size_t size) {
    // The buffer is sized for the worst case. That is 4 header bytes, up to 4 value bytes that may
    // each be doubled, and IAC SE: 4 + 8 + 2 = 14.
    unsigned char msg[4 + 2 * 4 + 2];
    size_t n = 0;
    msg[n++] = kIac;
    msg[n++] = kSb;
    msg[n++] = kComPort;
    msg[n++] = command;
    // Bytes go out most significant first, for example 9600 with size 4 gives 00 00 25 80. A byte
    // of 255 is doubled so that it is not read as IAC.
    for (size_t i = size; i-- > 0;) {
        const auto byte = static_cast<unsigned char>(value >> (8 * i));
        msg[n++] = byte;
        if (byte == kIac) msg[n++] = kIac;
    }
    msg[n++] = kIac;
    msg[n++] = kSe;
    queue({msg, n});
}

// n is clamped to what is queued. memmove is needed because the regions overlap. With out_len_ 10
// and n 4, bytes 4 to 9 move to the front and out_len_ becomes 6.
void Rfc2217Session::consume_outbox(size_t n) {
    n = std::min(n, out_len_);
    std::memmove(out_, out_ + n, out_len_ - n);
    out_len_ -= n;
}

int Rfc2217Session::local_index(unsigned char option) {
    switch (option) {
        case kBinary:
            return kBinarySlot;
        case kSuppressGoAhead:
            return kGoAheadSlot;
        case kComPort:
            return kComPortSlot;
        default:
            return -1;
    }
}

// COM-PORT is absent here because the client never asks the server to do it.
int Rfc2217Session::remote_index(unsigned char option) {
    switch (option) {
        case kBinary:
            return kBinarySlot;
        case kSuppressGoAhead:
            return kGoAheadSlot;
        default:
            return -1;
    }
}

Rfc2217Session::Option Rfc2217Session::local_option(uint8_t option) const {
    const int i = local_index(option);
    return i < 0 ? Option::No : local_[i];
}

Rfc2217Session::Option Rfc2217Session::remote_option(uint8_t option) const {
    const int i = remote_index(option);
    return i < 0 ? Option::No : remote_[i];
}

// An option request of the server. Only a change of state is answered, so
// that two sides that agree never loop; options the client does not use
// (the server's ECHO among them) are refused.
void Rfc2217Session::negotiate(unsigned char verb, unsigned char option) {
    if (verb == kDo || verb == kDont) {
        const int i = local_index(option);
        Option *mine = i < 0 ? nullptr : &local_[i];
        if (verb == kDo) {
            if (mine == nullptr) {
                queue_option(kWont, option);
                return;
            }
            // Only a No slot is answered. Asked means the client's own WILL is already sent and
            // this DO is its reply, and Yes means the option is already agreed.
            if (*mine == Option::No) queue_option(kWill, option);
            *mine = Option::Yes;
            // This is where requests deferred by request_settings() go out.
            if (option == kComPort) queue_settings();
        } else if (mine != nullptr) {
            // A DONT to an Asked offer turns it to No without a reply, which status() reports as
            // EPROTONOSUPPORT.
            if (*mine == Option::Yes) queue_option(kWont, option);
            *mine = Option::No;
        }
        return;
    }
    const int i = remote_index(option);
    Option *theirs = i < 0 ? nullptr : &remote_[i];
    if (verb == kWill) {
        if (theirs == nullptr) {
            queue_option(kDont, option);
            return;
        }
        // This mirrors the DO rule for the server's side: a WILL answering the client's DO gets no
        // second DO.
        if (*theirs == Option::No) queue_option(kDo, option);
        *theirs = Option::Yes;
    } else if (theirs != nullptr) {
        if (*theirs == Option::Yes) queue_option(kDont, option);
        *theirs = Option::No;
    }
}

void Rfc2217Session::answer(uint8_t bit, bool as_asked) {
    // Only a bit still awaited counts. A repeated or unsolicited answer changes nothing, so the
    // first mismatched answer stays recorded in mismatch_.
    if ((awaiting_ & bit) == 0) return;
    awaiting_ &= static_cast<uint8_t>(~bit);
    if (!as_asked) mismatch_ = true;
}

// A complete subnegotiation: the server's answers and notifications of the
// COM-PORT-OPTION; anything else is dropped.
void Rfc2217Session::subnegotiation() {
    // The server's codes are the client's command plus kServer (100); a code below that is
    // dropped.
    if (sb_option_ != kComPort || sb_len_ < 1 || sb_[0] < com_port::kServer) return;
    const uint8_t code = sb_[0] - com_port::kServer;
    // Suspend and resume carry no value, so they are handled before the length check.
    if (code == com_port::kFlowControlSuspend || code == com_port::kFlowControlResume) {
        server_.suspended = code == com_port::kFlowControlSuspend;
        return;
    }
    if (sb_len_ < 2) return;  // every other answer carries a value
    const uint8_t v = sb_[1];
    switch (code) {
        case com_port::kSetBaudRate:
            // The baud rate is four bytes, most significant first, for example 00 00 25 80 gives
            // 9600.
            if (sb_len_ < 5) return;
            server_.baud = (uint32_t{sb_[1]} << 24) | (uint32_t{sb_[2]} << 16) |
                           (uint32_t{sb_[3]} << 8) | sb_[4];
            answer(kAwaitBaud, server_.baud == want_baud_);
            break;
        case com_port::kSetDataSize:
            server_.data_size = v;
            answer(kAwaitDataSize, v == want_data_size_);
            break;
        case com_port::kSetParity:
            server_.parity = v;
            answer(kAwaitParity, v == want_parity_);
            break;
        case com_port::kSetStopSize:
            server_.stop_size = v;
            answer(kAwaitStopSize, v == want_stop_);
            break;
        case com_port::kSetControl:
            if (is_flow_out(v)) {
                server_.flow_out = v;
                answer(kAwaitFlowOut, v == want_flow_out_);
            } else if (is_flow_in(v)) {
                // Servers differ in what they report for the inbound
                // direction: ser2net answers "none" while the outbound
                // XON/XOFF request has set its port's flow control both ways.
                // The answer is kept, not compared.
                server_.flow_in = v;
                answer(kAwaitFlowIn, true);
            }
            break;
        case com_port::kNotifyLineState:
            server_.line_state = v;
            break;
        case com_port::kNotifyModemState:
            server_.modem_state = v;
            break;
        default:
            break;
    }
}

// The byte after an IAC that is not a doubled IAC.
Rfc2217Session::Rx Rfc2217Session::command(unsigned char c) {
    // The range kWill..kDont covers exactly the four negotiation verbs, 251 to 254.
    if (c >= kWill && c <= kDont) {
        verb_ = c;
        return Rx::Verb;
    }
    if (c == kSb) return Rx::SbOption;
    return Rx::Data;  // NOP, GA, DM, BRK, AYT, ...: nothing to do
}

// Compacting in place works because kept never exceeds i. rx_, verb_ and sb_ persist between
// calls, so a command split across reads resumes. For example, 'A' IAC IAC 'B' leaves "A\xffB" and
// returns 3.
size_t Rfc2217Session::filter(char *buf, size_t n) {
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(buf[i]);
        switch (rx_) {
            case Rx::Data:
                if (c == kIac)
                    rx_ = Rx::Iac;
                else
                    buf[kept++] = static_cast<char>(c);
                break;
            case Rx::Iac:
                if (c == kIac) {
                    buf[kept++] = static_cast<char>(c);
                    rx_ = Rx::Data;
                } else {
                    rx_ = command(c);
                }
                break;
            case Rx::Verb:
                // Any reply that negotiate() makes is only queued in the outbox; the caller must
                // send it.
                negotiate(verb_, c);
                rx_ = Rx::Data;
                break;
            case Rx::SbOption:
                sb_option_ = c;
                sb_len_ = 0;
                rx_ = Rx::Sb;
                break;
            case Rx::Sb:
                if (c == kIac) {
                    rx_ = Rx::SbIac;
                } else if (sb_len_ < kSbCapacity) {
                    sb_[sb_len_++] = c;  // what does not fit (a long signature) is dropped
                }
                break;
            case Rx::SbIac:
                if (c == kIac) {
                    // A doubled IAC inside a subnegotiation is a literal 255, for example a byte
                    // of a baud rate.
                    if (sb_len_ < kSbCapacity) sb_[sb_len_++] = c;
                    rx_ = Rx::Sb;
                } else if (c == kSe) {
                    subnegotiation();
                    rx_ = Rx::Data;
                } else {
                    // A command inside a subnegotiation cuts it short: the
                    // subnegotiation is dropped and the command taken.
                    rx_ = command(c);
                }
                break;
        }
    }
    return kept;
}

// The order matters. Overflow comes first, then a refusal (No), then a mismatched answer; only
// after those do options still Asked or outstanding answers give EINPROGRESS.
int Rfc2217Session::status() const {
    if (overflow_) return ENOBUFS;
    const Option binary_out = local_[kBinarySlot], binary_in = remote_[kBinarySlot];
    if (com_port() == Option::No || binary_out == Option::No || binary_in == Option::No)
        return EPROTONOSUPPORT;
    if (mismatch_) return ENOTSUP;
    if (com_port() != Option::Yes || binary_out != Option::Yes || binary_in != Option::Yes)
        return EINPROGRESS;
    // If request_settings() was never called, the session is ready as soon as the options are
    // agreed.
    if (settings_wanted_ && (!settings_sent_ || awaiting_ != 0)) return EINPROGRESS;
    return 0;
}

size_t rfc2217_escape(const char *in, size_t n, char *out, size_t cap, size_t &consumed) {
    size_t written = 0, i = 0;
    for (; i < n; ++i) {
        const bool iac = static_cast<unsigned char>(in[i]) == kIac;
        // With input "a\xff" and cap 2, "a" is written and the loop stops, because the doubled IAC
        // needs two bytes: the function returns 1 and consumed is 1.
        if (written + (iac ? 2 : 1) > cap) break;
        out[written++] = in[i];
        if (iac) out[written++] = in[i];
    }
    consumed = i;
    return written;
}

int rfc2217_send_outbox(int fd, Rfc2217Session &session, int timeout_ms) {
    // A negative timeout counts as 0.
    const int64_t deadline = monotonic_ms() + std::max(timeout_ms, 0);
    while (!session.outbox().empty()) {
        const auto box = session.outbox();
        const ssize_t n = tcp_send(fd, box.data(), box.size());
        if (n > 0) {
            // A partial send consumes only what went out, and the loop reads the shrunken outbox
            // again.
            session.consume_outbox(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return errno;
        // A send of 0 or one that would block waits for the socket to become writable, within the
        // same deadline.
        if (const int err = wait_for(fd, POLLOUT, deadline); err != 0) return err;
    }
    return 0;
}

int rfc2217_negotiate(int fd, Rfc2217Session &session, const LineSettings &settings,
                      int timeout_ms, char *data, size_t cap, size_t &len) {
    len = 0;
    session.start();
    // EINVAL returns before anything is written, although start() has already filled the outbox.
    if (const int err = session.request_settings(settings); err != 0) return err;
    const int64_t deadline = monotonic_ms() + std::max(timeout_ms, 0);
    char buf[512];
    for (;;) {
        // Each pass sends first, because filter() may have queued replies. Status is checked only
        // once the outbox is empty, so a settled result never leaves replies unsent.
        int err = rfc2217_send_outbox(fd, session, ms_until(deadline));
        if (err == ETIMEDOUT) break;
        if (err != 0) return err;
        if (const int st = session.status(); st != EINPROGRESS) return st;

        err = wait_for(fd, kTcpPollEvents, deadline);
        if (err == ETIMEDOUT) break;
        if (err != 0) return err;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read of 0 means the server closed the connection.
        if (n == 0) return ECONNRESET;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return errno;
        }
        const size_t got = session.filter(buf, static_cast<size_t>(n));
        // Data bytes that arrive during the opening are kept for the caller rather than lost. The
        // check uses cap - len, which cannot underflow because len never exceeds cap.
        if (got > cap - len) return ENOBUFS;
        if (got > 0) std::memcpy(data + len, buf, got);
        len += got;
    }
    // If COM-PORT was agreed, the timeout means something asked for went unanswered, reported as
    // ENOTSUP; otherwise the server never took the option.
    return session.com_port() == Rfc2217Session::Option::Yes ? ENOTSUP : ETIMEDOUT;
}

}  // namespace gonioctl
