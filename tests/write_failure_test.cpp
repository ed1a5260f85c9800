// SPDX-License-Identifier: LGPL-2.1-or-later
// Commands that do not reach the controller: the line held by XOFF, the
// device gone, a line cut off part-way, the device lost during the open.
// The host is told; the library's state and the host's callbacks change
// only once the controller has the command.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/session.h"
#include "gonioctl.h"
#include "protocol/line.h"
#include "support/host_callbacks.h"
#include "support/sim_fixture.h"
#include "transport/port.h"

namespace {

using testsupport::g_events;

class WriteFailure : public StageSimTest {
  protected:
    void record_callbacks() {
        gc_callbacks(testsupport::on_angle_values, testsupport::on_motion, testsupport::on_shutter,
                     testsupport::on_attenuator, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // The controller sends a flow-control character. A marker byte behind
    // it shows when the host's terminal has acted on it (input is taken in
    // order); the marker is then discarded.
    void flow(char c) {
        sim().send(std::string(1, c) + "Z");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int32_t waiting = 0;
        while (gcpoll(&waiting) == 0 && waiting < 1 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(waiting, 1);
        gcflush();
    }
};

struct Command {
    const char *name;
    std::function<int32_t()> call;
};

// Every kind of command that sends without waiting for a reply.
std::vector<Command> send_only_commands() {
    static const float speeds[5] = {1, 1, 1, 1, 1};
    static const int32_t params[2] = {1, 1};
    return {
        {"gcshutter",
         [] {
             int32_t ier = 0;
             gcshutter(0, &ier);
             return ier;
         }},
        {"gcshutter_delayed",
         [] {
             int32_t ier = 0;
             gcshutter_delayed(1, 100, &ier);
             return ier;
         }},
        {"gcinat",
         [] {
             int32_t ier = 0;
             gcinat(&ier);
             return ier;
         }},
        {"gcatten_delayed",
         [] {
             int32_t ier = 0;
             gcatten_delayed(1, 100, &ier);
             return ier;
         }},
        {"gcenable_det",
         [] {
             int32_t ier = 0;
             gcenable_det(&ier);
             return ier;
         }},
        {"gcdisable_det",
         [] {
             int32_t ier = 0;
             gcdisable_det(&ier);
             return ier;
         }},
        {"gcencoder_set",
         [] {
             int32_t ier = 0;
             gcencoder_set(GC_CIRCLE_OMEGA, 12.5f, &ier);
             return ier;
         }},
        {"gcmanual_mode",
         [] {
             int32_t ier = 0;
             gcmanual_mode(params, speeds, &ier);
             return ier;
         }},
        {"gcsetdistance",
         [] {
             int32_t ier = 0;
             gcsetdistance(25.0f, 5.0f, &ier);
             return ier;
         }},
        {"gcsetdistlimits",
         [] {
             int32_t ier = 0;
             gcsetdistlimits(10.0f, 80.0f, &ier);
             return ier;
         }},
    };
}

// The controller holds the line with XOFF past the hold time: the shutter
// command is reported as not sent (GC_ERR_XON_TIMEOUT), nothing changes, and once the
// controller sends XON the next command goes through.
TEST_F(WriteFailure, LineHeldByXoffIsReportedAndChangesNothing) {
    open_link();
    int32_t ier = -1;
    gcshutter(1, &ier);
    ASSERT_EQ(ier, 0);
    record_callbacks();
    clear_sent();

    gonioctl::g_hooks.write_hold_seconds = 0.2f;
    flow(19);  // XOFF
    gcshutter(0, &ier);
    EXPECT_EQ(ier, GC_ERR_XON_TIMEOUT);
    EXPECT_TRUE(g_events.empty()) << "no shutter report for a command never sent";
    int32_t open = 0;
    float seconds = 0;
    gcshut_status(&open, &seconds);
    EXPECT_EQ(open, 1) << "the shutter was never told to close";

    flow(17);  // XON
    gcshutter(0, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(sent_lines(1), (Lines{"W-1,WA 10,W-3\r"}));
    EXPECT_EQ(g_events, (std::vector<std::string>{"shutter 0", "attenuator 0"}));
}

// The device has gone: every command reports the OS value at once and
// no callback announces a change that cannot have happened.
TEST_F(WriteFailure, DeviceGoneBeforeEachKindOfCommand) {
    open_link();
    gcset_needupdate(0);
    const float to[4] = {10, 0, 0, 0}, speeds[4] = {1, 1, 1, 1};
    int32_t ier = 0;
    gcqdrsc(to, 0, 0.0f, speeds, GC_DRIVE_MOVE, 0, &ier);  // a kept line for gcqflush1
    ASSERT_EQ(ier, 0);
    record_callbacks();
    sim().hang_up();
    for (const auto &c : send_only_commands()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), GC_OS_GEN_FAILURE);
    }
    gcdrsc(to, 0, 0.0f, speeds, GC_DRIVE_MOVE, 0, &ier);
    EXPECT_NE(ier, 0);
    gcqflush1(&ier);
    EXPECT_EQ(ier, GC_OS_GEN_FAILURE);
    float kv = 0, ma = 0;
    gcget_generator(&kv, &ma, &ier);
    EXPECT_EQ(ier, GC_OS_GEN_FAILURE);
    // The refused drive's mask, then gcqflush1's report of the mask of the
    // last request (the refused one: 0), sent or not.
    EXPECT_EQ(g_events, (std::vector<std::string>{"motion 0", "motion 0"}));
}

// Part of a line reached the controller before the rest failed: it holds a
// fragment that the next command would extend. Nothing is sent until a
// reset, whose control character ends the fragment; then commands go again.
TEST_F(WriteFailure, CutLineRefusesCommandsUntilAReset) {
    open_link();
    record_callbacks();
    gonioctl::g_session.link.line_cut = true;
    int32_t ier = -1;
    gcenable_det(&ier);
    EXPECT_EQ(ier, GC_ERR_XON_TIMEOUT);
    gcshutter(1, &ier);
    EXPECT_EQ(ier, GC_ERR_XON_TIMEOUT);
    EXPECT_TRUE(g_events.empty());
    EXPECT_TRUE(sent_bytes().empty());

    gcsoftreset(&ier);
    EXPECT_EQ(ier, 0);
    clear_sent();
    gcenable_det(&ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(sent_lines(1), (Lines{"W+7\r"}));
}

// The device goes away while gcopen waits for the answer to its probe: the
// open reports the OS value and leaves the link closed.
TEST_F(WriteFailure, DeviceLostDuringTheOpenHandshake) {
    sim().set_fault(goniosim::Fault::Silence);
    std::thread unplug([this] {
        sim().wait_lines(1);
        sim().hang_up();
    });
    int32_t ier = -1;
    gcsetport(1, &ier);
    gcopen(&ier);
    unplug.join();
    EXPECT_EQ(ier, GC_OS_GEN_FAILURE);
    EXPECT_EQ(gc_is_open(), 0);
}

// A controller that is merely silent still lets the link open; the next
// exchange reports it.
TEST_F(WriteFailure, SilentControllerStillOpens) {
    gonioctl::g_hooks.timeout_scale = 0.02f;
    sim().set_fault(goniosim::Fault::Silence);
    int32_t ier = -1;
    gcsetport(1, &ier);
    gcopen(&ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(gc_is_open(), 1);
    float angles[4];
    gcreada(angles, &ier);
    EXPECT_EQ(ier, GC_ERR_TIMEOUT);
}

}  // namespace
