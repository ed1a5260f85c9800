// SPDX-License-Identifier: LGPL-2.1-or-later
// Fixture pieces shared by the link tests: the link opened without the
// opening handshake on a pseudo-terminal whose far side the test plays.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "base/session.h"
#include "ops/link.h"
#include "protocol/line.h"
#include "support/pty_peer.h"
#include "support/raw_pty.h"
#include "transport/port.h"

namespace testsupport {

// The link opened on a fresh terminal with a raw line and no flow control,
// so the reader itself sees every byte the controller sends (XON and XOFF
// included); no commands are exchanged at open.
class RawLink : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(testsupport::open_port_without_handshake(peer.path().c_str(), 'N'), 0);
    }
    void TearDown() override {
        int32_t ier = 0;
        gonioctl::close_link(ier);
    }

    // Writes bytes as the controller and waits until all of them are queued
    // on the library's side.
    void queue(std::string_view bytes) {
        const int32_t before = gonioctl::waiting_count();
        peer.send(bytes);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        do {
            const int32_t q = gonioctl::waiting_count();
            if (q >= before + static_cast<int32_t>(bytes.size())) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (std::chrono::steady_clock::now() < until);
        FAIL() << "bytes not queued";
    }

    // Everything the library sends up to a marker line it sends after.
    std::string sent_before_marker() {
        gonioctl::send_line("|\r");
        EXPECT_TRUE(peer.wait_for_suffix("|\r"));
        std::string all = peer.received();
        peer.clear_received();
        return all.substr(0, all.size() - 2);
    }

    PtyPeer peer;
};

// The link open on a fresh terminal without the opening handshake, for as
// long as the object lives; nothing answers what the library sends.
class OpenPort {
  public:
    OpenPort() : status(open_port_without_handshake(peer.path().c_str(), 'N')) {}
    ~OpenPort() {
        int32_t ier = 0;
        gonioctl::close_link(ier);
    }
    OpenPort(const OpenPort &) = delete;
    OpenPort &operator=(const OpenPort &) = delete;

    PtyPeer peer;
    const int32_t status;
};

}  // namespace testsupport
