// SPDX-License-Identifier: LGPL-2.1-or-later
// A serial line behind a device server that speaks Telnet with the
// COM-PORT-OPTION (RFC 2217), on the client's side.
//
// Rfc2217Session is pure protocol over buffers, with no I/O of its own:
//  - start() queues the client's offers for a fresh connection: WILL
//    COM-PORT-OPTION, and BINARY and SUPPRESS-GO-AHEAD both ways (8-bit
//    transparent data, no go-ahead signals);
//  - request_settings() queues the requests that program the server's line
//    (baud rate, data size, parity, stop size, flow control), sent as soon as
//    the server has taken the option;
//  - filter() takes everything Telnet out of the received bytes (commands,
//    option negotiation, subnegotiations such as the server's answers and
//    its line and modem state notifications), un-doubles IAC, answers the
//    server's option requests, and keeps what it learns. A command may be cut
//    anywhere between two calls.
// Whatever it queues is read from outbox() and must be sent before further
// data, in order. Data going to the server is escaped with rfc2217_escape.
//
// rfc2217_negotiate runs the whole opening over a connected descriptor.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "transport/line_settings.h"

namespace gonioctl {

namespace telnet {
inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kSe = 240;

inline constexpr uint8_t kBinary = 0;
inline constexpr uint8_t kEcho = 1;
inline constexpr uint8_t kSuppressGoAhead = 3;
inline constexpr uint8_t kComPort = 44;
}  // namespace telnet

// COM-PORT-OPTION commands of the client; the server answers a command with
// its code plus kComPortServer.
namespace com_port {
inline constexpr uint8_t kSignature = 0;
inline constexpr uint8_t kSetBaudRate = 1;
inline constexpr uint8_t kSetDataSize = 2;
inline constexpr uint8_t kSetParity = 3;
inline constexpr uint8_t kSetStopSize = 4;
inline constexpr uint8_t kSetControl = 5;
inline constexpr uint8_t kNotifyLineState = 6;
inline constexpr uint8_t kNotifyModemState = 7;
inline constexpr uint8_t kFlowControlSuspend = 8;
inline constexpr uint8_t kFlowControlResume = 9;
inline constexpr uint8_t kServer = 100;

// SET-CONTROL values for flow control.
inline constexpr uint8_t kFlowOutNone = 1;
inline constexpr uint8_t kFlowOutXonXoff = 2;
inline constexpr uint8_t kFlowOutHardware = 3;
inline constexpr uint8_t kFlowInNone = 14;
inline constexpr uint8_t kFlowInXonXoff = 15;
inline constexpr uint8_t kFlowInHardware = 16;
inline constexpr uint8_t kFlowOutDcd = 17;
inline constexpr uint8_t kFlowInDtr = 18;
inline constexpr uint8_t kFlowOutDsr = 19;
}  // namespace com_port

// What the server has said about its line: each setting as its last answer
// gave it (0: no answer yet), and its latest notifications.
struct ServerLine {
    uint32_t baud = 0;
    uint8_t data_size = 0;
    uint8_t parity = 0;     // 1 none, 2 odd, 3 even, 4 mark, 5 space
    uint8_t stop_size = 0;  // 1 one, 2 two, 3 one and a half
    uint8_t flow_out = 0;   // a com_port::kFlowOut... value
    uint8_t flow_in = 0;    // a com_port::kFlowIn... value
    uint8_t line_state = 0;
    uint8_t modem_state = 0;
    // The server has asked the client to stop sending data until it
    // resumes (its buffer towards the serial line is full).
    bool suspended = false;
};

class Rfc2217Session {
  public:
    // State of an option on one side: not in force (never offered, or
    // refused), offered and not yet answered, in force.
    enum class Option : uint8_t { No, Asked, Yes };

    static constexpr size_t kOutboxCapacity = 256;

    // Forgets everything about an earlier connection and queues the offers.
    void start();

    // Queues the requests for settings (at once when the server has taken
    // the option, else as soon as it does). Returns 0, or EINVAL for a baud
    // rate of 0 or less or a data size outside 5 to 8.
    int request_settings(const LineSettings &settings);

    // Takes the Telnet protocol out of n received bytes in buf, in place.
    // Returns the number of data bytes now at the front of buf.
    size_t filter(char *buf, size_t n);

    // Bytes queued for the server; consume_outbox(n) once n of them are sent.
    std::span<const unsigned char> outbox() const { return {out_, out_len_}; }
    void consume_outbox(size_t n);

    // After start(): 0 once the server has taken the option and 8-bit data
    // both ways and has answered every requested setting with the value
    // asked for; otherwise EINPROGRESS while answers are outstanding,
    // EPROTONOSUPPORT when it refused the option or 8-bit data, ENOTSUP when
    // it answered a setting with another value, ENOBUFS when the outbox
    // overflowed (a server that floods the client with requests).
    int status() const;

    Option com_port() const { return local_[kComPortSlot]; }
    Option local_option(uint8_t option) const;   // what the client does
    Option remote_option(uint8_t option) const;  // what the server does
    const ServerLine &server() const { return server_; }

  private:
    enum class Rx : uint8_t { Data, Iac, Verb, SbOption, Sb, SbIac };
    // Where each option's state is kept in local_ and remote_.
    static constexpr int kBinarySlot = 0, kGoAheadSlot = 1, kComPortSlot = 2;
    static constexpr size_t kSbCapacity = 64;

    // Answer bits of the requests still waiting.
    enum : uint8_t {
        kAwaitBaud = 1,
        kAwaitDataSize = 2,
        kAwaitParity = 4,
        kAwaitStopSize = 8,
        kAwaitFlowOut = 16,
        kAwaitFlowIn = 32
    };

    Rx command(unsigned char c);
    void negotiate(unsigned char verb, unsigned char option);
    void subnegotiation();
    void answer(uint8_t bit, bool as_asked);
    void queue(std::span<const unsigned char> bytes);
    void queue_option(unsigned char verb, unsigned char option);
    void queue_request(uint8_t command, uint32_t value, size_t size);
    void queue_settings();
    // The slot of an option; -1 for options the client does not use.
    static int local_index(unsigned char option);
    static int remote_index(unsigned char option);

    // Outgoing bytes.
    unsigned char out_[kOutboxCapacity] = {};
    size_t out_len_ = 0;
    bool overflow_ = false;

    // Receiver.
    Rx rx_ = Rx::Data;
    unsigned char verb_ = 0;
    unsigned char sb_option_ = 0;
    unsigned char sb_[kSbCapacity] = {};
    size_t sb_len_ = 0;

    // Options BINARY, SUPPRESS-GO-AHEAD and COM-PORT on the client's side;
    // BINARY and SUPPRESS-GO-AHEAD on the server's.
    Option local_[3] = {};
    Option remote_[2] = {};

    // Requested settings (0: not requested) and the answers outstanding.
    bool settings_wanted_ = false;
    bool settings_sent_ = false;
    uint32_t want_baud_ = 0;
    uint8_t want_data_size_ = 0, want_parity_ = 0, want_stop_ = 0;
    uint8_t want_flow_out_ = 0, want_flow_in_ = 0;
    uint8_t awaiting_ = 0;
    bool mismatch_ = false;

    ServerLine server_{};
};

// Copies data from in to out with every IAC doubled, as far as out holds it
// (a doubled IAC is never split). Returns the bytes written to out;
// consumed receives how many bytes of in they carry.
size_t rfc2217_escape(const char *in, size_t n, char *out, size_t cap, size_t &consumed);

// How long the opening may take: the server answers at once when it is up.
inline constexpr int kRfc2217NegotiationTimeoutMs = 5000;

// Runs the opening on a fresh, non-blocking connection fd: start(), the
// settings, sending the outbox, and filtering what arrives until status()
// is settled or timeout_ms has passed. Data bytes that arrive meanwhile are
// kept in data (len of them, at most cap). Returns 0 when the server
// accepted the option and the settings, else an errno value:
//   ETIMEDOUT        the server did not take the option in time (it does not
//                    speak Telnet, or answers nothing)
//   EPROTONOSUPPORT  it refused the option or 8-bit data
//   ENOTSUP          it took the option but answered a setting with another
//                    value, or left one unanswered
//   ECONNRESET       it closed the connection
//   ENOBUFS          more data arrived than data holds, or the outbox
//                    overflowed
//   EINVAL           settings that cannot be requested
//   or the errno value of a failed read or write.
int rfc2217_negotiate(int fd, Rfc2217Session &session, const LineSettings &settings,
                      int timeout_ms, char *data, size_t cap, size_t &len);

// Sends the session's outbox, waiting up to timeout_ms for room. Returns 0,
// ETIMEDOUT, or the errno value of the failed write (EPIPE, ECONNRESET: the
// server has gone).
int rfc2217_send_outbox(int fd, Rfc2217Session &session, int timeout_ms);

}  // namespace gonioctl
