// SPDX-License-Identifier: LGPL-2.1-or-later
// A whole session of a host over every kind of port: the simulated
// controller on a terminal device; behind ser2net in raw mode (socket://) and
// in telnet(rfc2217) mode (rfc2217://); and goniosim --listen (socket://).
// The controller must receive exactly the same bytes, and the host get
// exactly the same values, whatever carries the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/session.h"
#include "gonioctl.h"
#include "support/host_callbacks.h"
#include "support/ser2net_fixture.h"
#include "support/sim_fixture.h"

namespace {

using Values = std::vector<std::string>;
using testsupport::g_events;

std::string text(const float *v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + testsupport::angle_text(v[i]);
    return s;
}

// The session: what the host calls, and everything it gets back, the
// callbacks' reports among the calls' results. wait_sent is called before
// the close, once every command has gone out, so that the controller has
// them all before the server sees the client leave.
Values run_session(const std::string &setting, const std::function<void()> &wait_sent) {
    testsupport::reset_host_callbacks();
    auto got = [](const std::string &what, int32_t ier) {
        g_events.push_back(what + " ier " + std::to_string(ier));
    };
    ::setenv("GONIOCTL_COM1", setting.c_str(), 1);
    gc_callbacks(testsupport::on_angle_values, testsupport::on_motion, testsupport::on_shutter,
                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    int32_t ier = -1;
    gcsetport(1, &ier);
    gcopen(&ier);
    got("gcopen", ier);
    if (ier != 0) return g_events;

    const float requested[4] = {10.0f, 20.0f, 30.0f, 0.0f};
    float reported[4] = {};
    gcupdate(requested, reported, &ier);
    got("gcupdate " + text(reported, 4), ier);

    // A move with three readings on the way, then the end of the drive.
    const float targets[4] = {20.0f, -5.0f, 30.0f, 0.0f};
    const float speeds[4] = {2.0f, 2.0f, 2.0f, 2.0f};
    gcdrsc(targets, 3, 0.5f, speeds, GC_DRIVE_MOVE, GC_FLAG_COUNT, &ier);
    got("gcdrsc", ier);
    int32_t reading = 0;
    gcdrscwait(3, &reading, 10.0f, &ier);
    got("gcdrscwait readings " + std::to_string(reading), ier);
    gcdrscwait(0, &reading, 10.0f, &ier);
    got("gcdrscwait end", ier);

    gcshutter(1, &ier);
    int32_t state = -1;
    gcshut_status(&state, nullptr);
    got("gcshutter open, state " + std::to_string(state), ier);
    gcshutter(0, &ier);
    got("gcshutter close", ier);

    gcenwaitsh_det(100, 2000, 50);
    gcenable_det(&ier);
    got("gcenable_det", ier);
    gcdisable_det(&ier);
    got("gcdisable_det", ier);

    gcset_generator(40.0f, 30.0f, &ier);
    got("gcset_generator", ier);
    float kv = 0.0f, ma = 0.0f;
    gcget_generator(&kv, &ma, &ier);
    got("gcget_generator " + std::to_string(kv) + " " + std::to_string(ma), ier);

    float angles[4] = {};
    gcreada(angles, &ier);
    got("gcreada " + text(angles, 4), ier);

    wait_sent();
    gcclose(&ier);
    got("gcclose", ier);
    return g_events;
}

struct SessionRun {
    Values values;
    Lines lines;  // what the controller received, line by line, escaped
};

Lines escaped(const Lines &lines) {
    Lines out;
    for (const auto &l : lines) out.push_back(show(l));
    return out;
}

// The session against the in-process simulator, reached directly or through
// ser2net in one of its modes.
SessionRun over_simulator(const char *how) {
    goniosim::Simulator sim;
    EXPECT_TRUE(sim.start());
    Ser2net server;
    std::string setting = sim.slave_path();
    const std::string mode = how;
    if (mode != "terminal") {
        const bool started = server.start(
            mode == "ser2net raw" ? Ser2net::Mode::Raw : Ser2net::Mode::Rfc2217, sim.slave_path());
        EXPECT_TRUE(started) << server.why();
        if (!started) return {};
        setting = server.url();
    }
    const uint64_t written_before = gonioctl::g_session.link.bytes_written;
    SessionRun run;
    run.values = run_session(setting, [&] {
        EXPECT_TRUE(sim.wait_received(gonioctl::g_session.link.bytes_written - written_before));
    });
    run.lines = escaped(sim.lines());
    return run;
}

// The session against goniosim --listen, a process of its own: what it
// received comes from its traffic log ("<" lines), which it writes to its
// standard error among its messages.
SessionRun over_goniosim_listen(size_t lines_expected) {
    const std::string prog = goniosim_program();
    EXPECT_FALSE(prog.empty()) << "goniosim not built";
    if (prog.empty()) return {};
    ChildProcess goniosim;
    EXPECT_TRUE(goniosim.start(
        {prog, "--listen", "127.0.0.1:0", "--time-scale", "0", "--log", "/dev/stderr"},
        ChildProcess::Stream::Pipe, ChildProcess::Stream::Pipe));
    const std::string address = goniosim.read_line();
    EXPECT_FALSE(address.empty()) << goniosim.read_error_line();
    SessionRun run;
    // Takes the next line of the log and messages; false at their end or
    // after 5 s without one.
    auto log_line = [&] {
        const std::string l = goniosim.read_error_line(5000);
        // "%10.3f < LINE"
        if (l.size() > 13 && l.compare(10, 3, " < ") == 0) run.lines.push_back(l.substr(13));
        return !l.empty();
    };
    run.values = run_session("socket://" + address, [&] {
        while (run.lines.size() < lines_expected && log_line()) continue;
    });
    // Whatever else it received before it stopped.
    goniosim.stop();
    while (log_line()) continue;
    return run;
}

TEST(SessionOverTransports, SameBytesAndSameValuesOverEveryPort) {
    const SessionRun terminal = over_simulator("terminal");
    // The reference run itself: everything went through, and the controller
    // got the session's commands.
    ASSERT_FALSE(terminal.values.empty());
    EXPECT_EQ(terminal.values.front(), "gcopen ier 0");
    EXPECT_EQ(terminal.values.back(), "gcclose ier 0");
    for (const auto &v : terminal.values) {
        if (v.find(" ier ") != std::string::npos) {
            EXPECT_TRUE(v.ends_with(" ier 0")) << v;
        }
    }
    EXPECT_NE(
        std::find(terminal.values.begin(), terminal.values.end(), "gcdrscwait readings 530 ier 0"),
        terminal.values.end());
    EXPECT_EQ(terminal.lines.front(), "U0,0.0<CR>");
    EXPECT_NE(std::find(terminal.lines.begin(), terminal.lines.end(), "RC1GS2RC0<CR>"),
              terminal.lines.end());

    for (const char *how : {"ser2net raw", "ser2net rfc2217"}) {
        SCOPED_TRACE(how);
        const SessionRun run = over_simulator(how);
        EXPECT_EQ(run.values, terminal.values);
        EXPECT_EQ(run.lines, terminal.lines);
    }
    SCOPED_TRACE("goniosim --listen");
    const SessionRun run = over_goniosim_listen(terminal.lines.size());
    EXPECT_EQ(run.values, terminal.values);
    EXPECT_EQ(run.lines, terminal.lines);
}

}  // namespace
