// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support/sim_fixture.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/session.h"
#include "gonioctl.h"
#include "support/host_callbacks.h"

void SimTest::SetUp() {
    // Each test gets its own simulator and pseudo-terminal.
    sim_ = std::make_unique<goniosim::Simulator>(sim_options);
    ASSERT_TRUE(sim_->start()) << "cannot open a pseudo-terminal";
    // The library's byte counters are taken now, and sync_sent() and sync_replies() count only the
    // traffic since then.
    written_before_ = gonioctl::g_session.link.bytes_written;
    read_before_ = gonioctl::g_session.link.bytes_read;
    // The variable is set before open_link() calls gcsetport(1), so port 1 resolves to this
    // terminal.
    ASSERT_EQ(::setenv("GONIOCTL_COM1", sim_->slave_path().c_str(), 1), 0);
}

void SimTest::TearDown() {
    // The link is closed while the simulator's terminal still exists, and only then is the
    // simulator stopped.
    if (gc_is_open()) {
        int32_t ier = 0;
        gcclose(&ier);
    }
    if (sim_) sim_->stop();
}

void SimTest::open_link() {
    // ier starts at -1, so a call that leaves it untouched fails the assertion.
    int32_t ier = -1;
    gcsetport(1, &ier);
    ASSERT_EQ(ier, 0);
    ier = -1;
    gcopen(&ier);
    ASSERT_EQ(ier, 0) << "gcopen against the simulator on " << sim_->slave_path();
    ASSERT_EQ(gc_is_open(), 1);
    // The steps run in this order: the library's bytes reach the simulator, it finishes their
    // work, and its answers reach the library. Only then is its record cleared, so tests see only
    // their own traffic.
    ASSERT_TRUE(sync_sent());
    ASSERT_TRUE(sim_->wait_idle());
    ASSERT_TRUE(sync_replies());
    sim_->clear_received();
}

bool SimTest::sync_sent() {
    // The target is the number of bytes written since SetUp. For example, 120 at start and 135 now
    // means waiting for 15 received.
    return sim_->wait_received(gonioctl::g_session.link.bytes_written - written_before_);
}

bool SimTest::sync_replies() {
    const uint64_t sent = sim_->sent_count();
    // The receive queue has no event to wait on: look every millisecond.
    for (int looks = 0; looks < 2000; ++looks) {
        int32_t waiting = 0;
        gcpoll(&waiting);
        if (waiting < 0) return true;
        // A record begun and not yet delivered was read and is counted as
        // waiting too.
        const uint64_t arrived = gonioctl::g_session.link.bytes_read - read_before_ + waiting -
                                 gonioctl::g_session.link.partial_len;
        if (arrived >= sent) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

Lines SimTest::sent_lines() {
    // The result is ignored, so a time-out shows up in the caller's comparison.
    sync_sent();
    return sim_->lines();
}

Lines SimTest::sent_lines(size_t n) {
    // A time-out shows as a short list in the caller's comparison.
    sim_->wait_lines(n);
    return sent_lines();
}

std::string SimTest::sent_bytes() {
    sync_sent();
    return sim_->received();
}

void SimTest::clear_sent() {
    sync_sent();
    sim_->clear_received();
}

void SimTest::wait_idle() {
    EXPECT_TRUE(sync_sent()) << "the library's bytes did not all reach the simulator";
    EXPECT_TRUE(sim_->wait_idle()) << "simulator did not go idle";
    EXPECT_TRUE(sync_replies()) << "the simulator's bytes did not all reach the library";
}

goniosim::Model SimTest::model() {
    goniosim::Model copy;
    // The copy is made inside with_model, under the simulator's lock.
    sim_->with_model([&](goniosim::Model &m) { copy = m; });
    return copy;
}

void SimTest::set_model(const std::function<void(goniosim::Model &)> &fn) {
    sim_->with_model(fn);
}

void SimTest::set_angles(double tth, double om, double phi, double chi) {
    sim_->with_model([&](goniosim::Model &m) {
        const double v[4] = {tth, om, phi, chi};
        for (int i = 0; i < 4; ++i) {
            // The circles are axes 1 to 4. Setting the target equal to the position and moving to
            // false leaves nothing to drive.
            m.axes[i + 1].position = m.axes[i + 1].target = v[i];
            m.axes[i + 1].moving = false;
        }
    });
}

void StageSimTest::SetUp() {
    ::unsetenv("VESK$STAGE");
    ::setenv("VESK_STAGE", "motor", 1);
    SimTest::SetUp();
    // The callbacks are reset after SimTest::SetUp(), so each test starts with empty records.
    testsupport::reset_host_callbacks();
}
