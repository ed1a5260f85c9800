// SPDX-License-Identifier: LGPL-2.1-or-later
// The simulated controller behaves as the real one where hosts can tell the
// difference: a reset stops the circles where they stand, the stage moves at
// the speed the library asks for, and a host that dies holding the port does
// not lock out the next one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "gonioctl.h"
#include "goniosim/model.h"
#include "support/child_process.h"
#include "support/host_callbacks.h"
#include "support/sim_fixture.h"

namespace {

// Real time: the circles move while the test talks to the controller.
class PacedSimTest : public SimTest {
  protected:
    PacedSimTest() { sim_options.time_scale = 1.0; }
};

// The host's interrupt: the user asks to stop once the drive has run for a
// fifth of a second.
std::chrono::steady_clock::time_point g_stop_at;
int32_t g_interrupt_state = 0;
int32_t ask_to_stop() {
    return g_interrupt_state || std::chrono::steady_clock::now() >= g_stop_at;
}
void set_interrupt_state(const int32_t *state) {
    g_interrupt_state = *state;
    g_stop_at = std::chrono::steady_clock::time_point::max();
}

TEST_F(PacedSimTest, AnInterruptedDriveStopsWhereTheCircleStands) {
    open_link();
    const float from[4] = {0.0f, 0.0f, 10.0f, 0.0f};
    float reported[4];
    int32_t ier = -1;
    gcupdate(from, reported, &ier);
    ASSERT_EQ(ier, 0);
    // 140 degrees at 2 degrees a second: over a minute, so still on the way
    // however late the interrupt comes on a loaded machine.
    const float target[4] = {0.0f, 0.0f, 150.0f, 0.0f};
    const float speeds[4] = {2.0f, 2.0f, 2.0f, 2.0f};
    gcdrsc(target, 0, 0.0f, speeds, GC_DRIVE_MOVE, 0, &ier);
    ASSERT_EQ(ier, 0);
    g_stop_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    gc_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, ask_to_stop, nullptr,
                 set_interrupt_state, nullptr);
    int32_t reading = 0;
    gcdrscwait(0, &reading, 120.0f, &ier);
    gc_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(ier, GC_ERR_INTERRUPTED);

    // Phi had moved at least 0.4 degree by then; the reset's angle read shows it
    // where the controller stopped it.
    float now[4];
    gcgetangles(now);
    const goniosim::Model m = model();
    EXPECT_FALSE(m.axes[3].moving);
    EXPECT_GT(now[2], 10.2f) << "the reset reported the start of the move";
    EXPECT_LT(now[2], 150.0f);
    EXPECT_NEAR(m.axes[3].position, now[2], 0.001);
}

TEST_F(SimTest, StageSpeedIsInHostUnitsPerSecond) {
    ASSERT_EQ(::setenv("VESK_STAGE", "1", 1), 0);
    open_link();
    // The library sends positions in tenths and the speed unscaled: 50 units
    // at 10 units a second is 500 tenths at 100 tenths a second.
    int32_t ier = -1;
    gcsetdistance(50.0f, 10.0f, &ier);
    ASSERT_EQ(ier, 0);
    wait_idle();
    goniosim::Model m = model();
    EXPECT_DOUBLE_EQ(m.axes[5].target, 500.0);
    EXPECT_DOUBLE_EQ(m.axes[5].speed, 100.0);

    // The manual-mode speed of the stage counts the same way.
    const int32_t params[2] = {1, 1};
    const float speeds[5] = {1.0f, 1.0f, 1.0f, 1.0f, 3.0f};
    gcmanual_mode(params, speeds, &ier);
    ASSERT_EQ(ier, 0);
    wait_idle();
    EXPECT_DOUBLE_EQ(model().axes[5].speed, 30.0);
}

// Opens the port as a host does and asks for exclusive use.
int open_exclusive(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) ::ioctl(fd, TIOCEXCL);
    return fd;
}

// Whether a host that is not root can open the port, waiting up to five
// seconds for the simulator to take the last close into account. Run as
// root, the attempt is made by a child that gives up root first.
bool plain_user_can_open(const std::string &path) {
    ChildProcess user;
    const bool started = user.start_function([&] {
        ::close_range(3, ~0U, 0);  // a host of its own, without the test's descriptors
        if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) return 2;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd >= 0) return 0;
            if (errno != EBUSY || std::chrono::steady_clock::now() > deadline) return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    return started && user.wait() == 0;
}

TEST_F(SimTest, AHostThatDiesHoldingThePortDoesNotLockOutTheNext) {
    const std::string path = sim().slave_path();
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);  // for the plain user
    }

    // A host killed while it has the port: its descriptor is closed by the
    // kernel, without the release of the exclusive mode.
    ChildProcess host;
    ASSERT_TRUE(host.start_function([&] {
        ::close_range(3, ~0U, 0);
        if (open_exclusive(path) < 0) return 1;
        ::pause();
        return 0;
    }));
    // The child holds the port once a plain user is refused.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int probe = -1;
    while ((probe = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK)) >= 0) {
        int exclusive = 0;
        ::ioctl(probe, TIOCGEXCL, &exclusive);
        ::close(probe);
        if (exclusive || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    host.kill();

    EXPECT_TRUE(plain_user_can_open(path));

    // And the library opens it as the next host and finds the controller.
    open_link();
    float a[4];
    int32_t ier = -1;
    gcreada(a, &ier);
    EXPECT_EQ(ier, 0);
}

}  // namespace
