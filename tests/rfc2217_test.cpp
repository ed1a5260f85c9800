// SPDX-License-Identifier: LGPL-2.1-or-later
// The Telnet COM-PORT-OPTION client as pure protocol: what it sends, what it
// takes out of the received stream, and what it learns.
#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>

#include "support/sim_fixture.h"
#include "transport/rfc2217.h"

namespace gonioctl {
namespace {

using namespace telnet;
using Option = Rfc2217Session::Option;

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}
std::string cmd(int verb, int option) {
    return bytes({kIac, verb, option});
}
// A COM-PORT-OPTION subnegotiation; value bytes are given already escaped.
std::string sb(int code, const std::string &value) {
    return bytes({kIac, kSb, kComPort, code}) + value + bytes({kIac, kSe});
}

std::string take_outbox(Rfc2217Session &s) {
    const auto box = s.outbox();
    std::string out(reinterpret_cast<const char *>(box.data()), box.size());
    s.consume_outbox(box.size());
    return out;
}

// Filters in in pieces of the given sizes (the rest in one piece).
std::string filter(Rfc2217Session &s, std::string in, const std::vector<size_t> &pieces = {}) {
    std::string data;
    size_t at = 0;
    for (size_t k = 0; at < in.size(); ++k) {
        const size_t n = k < pieces.size() ? std::min(pieces[k], in.size() - at) : in.size() - at;
        data.append(&in[at], s.filter(&in[at], n));
        at += n;
    }
    return data;
}

// What ser2net 4 sends as soon as a client connects in telnet(rfc2217) mode.
const std::string kSer2netGreeting = cmd(kWill, kSuppressGoAhead) + cmd(kDo, kSuppressGoAhead) +
                                     cmd(kWill, kEcho) + cmd(kDont, kEcho) + cmd(kDo, kBinary) +
                                     cmd(kWill, kBinary) + cmd(kDo, kComPort);
const std::string kOffers = cmd(kWill, kBinary) + cmd(kDo, kBinary) +
                            cmd(kWill, kSuppressGoAhead) + cmd(kDo, kSuppressGoAhead) +
                            cmd(kWill, kComPort);
// The requests for 9600 baud, 8 data bits, no parity, one stop bit and
// XON/XOFF both ways, and a server's answers to them.
const std::string kRequests9600 = sb(1, bytes({0, 0, 0x25, 0x80})) + sb(2, "\x08") +
                                  sb(3, "\x01") + sb(4, "\x01") + sb(5, "\x02") + sb(5, "\x0f");
const std::string kAnswers9600 = sb(101, bytes({0, 0, 0x25, 0x80})) + sb(102, "\x08") +
                                 sb(103, "\x01") + sb(104, "\x01") + sb(105, "\x02") +
                                 sb(105, "\x0e");

TEST(Rfc2217, OpeningWithAServerLikeSer2net) {
    Rfc2217Session s;
    s.start();
    EXPECT_EQ(show(take_outbox(s)), show(kOffers));
    ASSERT_EQ(s.request_settings(LineSettings{}), 0);
    EXPECT_EQ(take_outbox(s), "") << "requests wait until the server takes the option";
    EXPECT_EQ(s.status(), EINPROGRESS);

    // The server's own offers: the ones already made are not answered again,
    // its echo is refused, and the requests follow its DO COM-PORT-OPTION.
    EXPECT_EQ(filter(s, kSer2netGreeting), "");
    EXPECT_EQ(show(take_outbox(s)), show(cmd(kDont, kEcho) + kRequests9600));
    EXPECT_EQ(s.com_port(), Option::Yes);
    EXPECT_EQ(s.local_option(kBinary), Option::Yes);
    EXPECT_EQ(s.remote_option(kBinary), Option::Yes);
    EXPECT_EQ(s.remote_option(kSuppressGoAhead), Option::Yes);
    EXPECT_EQ(s.remote_option(kEcho), Option::No);
    EXPECT_EQ(s.status(), EINPROGRESS);

    // A repeated request in force is not answered (no negotiation loop);
    // the answers settle it, an inbound flow answer counting whatever it says.
    EXPECT_EQ(filter(s, cmd(kDo, kSuppressGoAhead) + sb(107, bytes({0})) + kAnswers9600), "");
    EXPECT_EQ(take_outbox(s), "");
    EXPECT_EQ(s.status(), 0);
    EXPECT_EQ(s.server().baud, 9600u);
    EXPECT_EQ(s.server().data_size, 8);
    EXPECT_EQ(s.server().parity, 1);
    EXPECT_EQ(s.server().stop_size, 1);
    EXPECT_EQ(s.server().flow_out, com_port::kFlowOutXonXoff);
    EXPECT_EQ(s.server().flow_in, com_port::kFlowInNone);

    // start() forgets the old connection.
    s.start();
    EXPECT_EQ(s.status(), EINPROGRESS);
    EXPECT_EQ(s.server().baud, 0u);
    EXPECT_EQ(take_outbox(s), kOffers);
}

TEST(Rfc2217, RequestsFollowTheLineSettings) {
    struct Case {
        LineSettings line;
        std::string requests;  // after baud rate and data size
    };
    const Case cases[] = {
        {{9600, 8, 'N', 1.0f, 'X'}, sb(3, "\x01") + sb(4, "\x01") + sb(5, "\x02") + sb(5, "\x0f")},
        {{9600, 7, 'E', 2.0f, 'C'}, sb(3, "\x03") + sb(4, "\x02") + sb(5, "\x03")},
        {{9600, 7, 'O', 1.5f, 'H'}, sb(3, "\x02") + sb(4, "\x03") + sb(5, "\x12")},
        {{9600, 8, 'M', 1.0f, 'D'}, sb(3, "\x04") + sb(4, "\x01") + sb(5, "\x13")},
        // What the serial layer does not know leaves the server's setting.
        {{9600, 8, 'n', 1.25f, 'N'}, ""},
        {{9600, 8, 'S', 0.0f, ' '}, sb(3, "\x05")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("parity ") + c.line.parity + ", flow " + c.line.flow);
        Rfc2217Session s;
        s.start();
        filter(s, cmd(kDo, kComPort));
        take_outbox(s);
        ASSERT_EQ(s.request_settings(c.line), 0);
        const std::string head =
            sb(1, bytes({0, 0, 0x25, 0x80})) + sb(2, std::string(1, char(c.line.data_bits)));
        EXPECT_EQ(show(take_outbox(s)), show(head + c.requests));
    }

    // A rate with an IAC byte in it goes out with the byte doubled.
    Rfc2217Session s;
    s.start();
    filter(s, cmd(kDo, kComPort));
    take_outbox(s);
    ASSERT_EQ(s.request_settings({0x0001FF00, 8, '?', 0.0f, '?'}), 0);
    EXPECT_EQ(show(take_outbox(s)), show(sb(1, bytes({0, 1, 0xff, 0xff, 0})) + sb(2, "\x08")));
    // ... and an answer with a doubled IAC in it reads back as the rate.
    filter(s, sb(101, bytes({0, 1, 0xff, 0xff, 0})) + sb(102, "\x08") + cmd(kWill, kBinary) +
                  cmd(kDo, kBinary));
    EXPECT_EQ(s.server().baud, 0x0001FF00u);
    EXPECT_EQ(s.status(), 0);

    for (LineSettings bad : {LineSettings{0, 8}, LineSettings{-9600, 8}, LineSettings{9600, 4},
                             LineSettings{9600, 9}})
        EXPECT_EQ(s.request_settings(bad), EINVAL);
}

TEST(Rfc2217, RefusalsAndOtherValuesAreReported) {
    struct Case {
        const char *what;
        std::string server;
        int status;
    };
    const std::string agreed = cmd(kDo, kComPort) + cmd(kDo, kBinary) + cmd(kWill, kBinary);
    const Case cases[] = {
        {"option refused", cmd(kDont, kComPort), EPROTONOSUPPORT},
        {"8-bit data refused", cmd(kDo, kComPort) + cmd(kDont, kBinary), EPROTONOSUPPORT},
        {"8-bit data from the server refused", cmd(kDo, kComPort) + cmd(kWont, kBinary),
         EPROTONOSUPPORT},
        {"another rate", agreed + sb(101, bytes({0, 0, 0x4b, 0})), ENOTSUP},
        {"no parity answer yet", agreed + sb(101, bytes({0, 0, 0x25, 0x80})) + sb(102, "\x08"),
         EINPROGRESS},
        {"all answered", agreed + kAnswers9600, 0},
        // SUPPRESS-GO-AHEAD is asked for, not needed.
        {"go-ahead kept", agreed + kAnswers9600 + cmd(kDont, kSuppressGoAhead), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rfc2217Session s;
        s.start();
        ASSERT_EQ(s.request_settings(LineSettings{}), 0);
        EXPECT_EQ(filter(s, c.server), "");
        EXPECT_EQ(s.status(), c.status);
    }

    // Options the client does not use are refused once per request; an
    // option in force that the server turns off is acknowledged.
    Rfc2217Session s;
    s.start();
    take_outbox(s);
    filter(s, cmd(kDo, 24) + cmd(kWill, 31) + cmd(kWont, 31) + cmd(kDont, 24) +
                  cmd(kDo, kBinary) + cmd(kDont, kBinary));
    EXPECT_EQ(show(take_outbox(s)), show(cmd(kWont, 24) + cmd(kDont, 31) + cmd(kWont, kBinary)));
    EXPECT_EQ(s.local_option(kBinary), Option::No);
}

// A received stream with data between every kind of Telnet sequence gives
// the same data and learns the same whether it comes whole, a byte at a
// time, or cut at random.
TEST(Rfc2217, FilterGivesTheSameDataAndStateHoweverTheStreamIsCut) {
    struct {
        std::string wire, data;
    } st;
    auto add = [&](const std::string &data, const std::string &telnet) {
        st.wire += data + telnet;
        st.data += data;
    };
    add("    1.000", bytes({kIac, kIac}));
    st.data += '\xff';
    add("  2.000", kSer2netGreeting);
    add("\r", sb(107, "\x30"));                     // modem state notification
    add("A", sb(106, "\x60"));                      // line state notification
    add("B", bytes({kIac, 241, kIac, 249}));        // NOP, GA
    add("C", sb(100, std::string(300, 's')));       // a signature longer than what is kept
    add("D", sb(108, ""));                          // the server asks us to stop sending
    add("E", bytes({kIac, kSb, 24, 'x', kIac, kIac, 'y', kIac, kSe}));  // another option's
    add("F", bytes({kIac, kSb, kComPort, 107, 1, kIac, 241}));  // cut short by a NOP
    add("G", kAnswers9600 + bytes({kIac, kIac, kIac, kIac}));
    st.data += "\xff\xff";
    add("\r", "");

    auto check = [&](const std::vector<size_t> &pieces) {
        Rfc2217Session s;
        s.start();
        take_outbox(s);
        ASSERT_EQ(s.request_settings(LineSettings{}), 0);
        EXPECT_EQ(show(filter(s, st.wire, pieces)), show(st.data));
        EXPECT_EQ(s.status(), 0);
        EXPECT_EQ(s.server().modem_state, 0x30) << "the notification cut short is dropped";
        EXPECT_EQ(s.server().line_state, 0x60);
        EXPECT_TRUE(s.server().suspended);
        EXPECT_EQ(show(take_outbox(s)), show(cmd(kDont, kEcho) + kRequests9600));
    };
    {
        SCOPED_TRACE("whole");
        check({});
    }
    {
        SCOPED_TRACE("one byte at a time");
        check(std::vector<size_t>(st.wire.size(), 1));
    }
    std::mt19937 random(2217);
    for (int round = 0; round < 50; ++round) {
        std::vector<size_t> pieces;
        for (size_t at = 0; at < st.wire.size();) {
            pieces.push_back(std::uniform_int_distribution<size_t>(1, 12)(random));
            at += pieces.back();
        }
        SCOPED_TRACE("random pieces, round " + std::to_string(round));
        check(pieces);
    }

    // The server lets the client send again.
    Rfc2217Session s;
    s.start();
    filter(s, sb(108, "") + sb(109, ""));
    EXPECT_FALSE(s.server().suspended);
}

TEST(Rfc2217, EscapeDoublesIacWithoutEverSplittingIt) {
    const std::string in = "U0\xff" "1\xff\xff\r";
    char out[32];
    size_t consumed = 0;
    size_t n = rfc2217_escape(in.data(), in.size(), out, sizeof out, consumed);
    EXPECT_EQ(show(std::string(out, n)), show("U0\xff\xff" "1\xff\xff\xff\xff\r"));
    EXPECT_EQ(consumed, in.size());

    // Room for the "U0" and one byte more: the IAC stays for the next call.
    n = rfc2217_escape(in.data(), in.size(), out, 3, consumed);
    EXPECT_EQ(std::string(out, n), "U0");
    EXPECT_EQ(consumed, 2u);
    n = rfc2217_escape(in.data() + 2, in.size() - 2, out, 3, consumed);
    EXPECT_EQ(show(std::string(out, n)), show("\xff\xff" "1"));
    EXPECT_EQ(consumed, 2u);
}

}  // namespace
}  // namespace gonioctl
