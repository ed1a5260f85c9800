// SPDX-License-Identifier: LGPL-2.1-or-later
// Several terminals on one instrument: the run that holds the port answers
// the others (what it does, what it read, where its move should stand) and
// stops the motion when one of them asks; wait and watch never stand between
// a user and a stop, and Ctrl-C in them leaves a move running and says so.
// Against the simulated controller in this process, at real speed, so that
// the test sees whether the circles move.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "goniosim/simulator.h"
#include "support/tool_fixture.h"

namespace {

using Stream = ChildProcess::Stream;

// phi as the tool shows it among the angles.
std::string phi_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "phi %9.3f", v);
    return buf;
}

class ToolTerminals : public ToolFixture {
  protected:
    void SetUp() override {
        ToolFixture::SetUp();
        if (IsSkipped()) return;
        goniosim::Options o;
        o.time_scale = 1.0;
        sim_ = std::make_unique<goniosim::Simulator>(o);
        ASSERT_TRUE(sim_->start());
        setenv("GONIOCTL_COM1", sim_->slave_path().c_str(), 1);
    }
    void TearDown() override {
        sim_.reset();
        ToolFixture::TearDown();
    }
    bool moving() {
        bool any = false;
        sim_->with_model([&](goniosim::Model &m) {
            for (int a = 1; a <= 5; ++a) any = any || m.axes[a].moving;
        });
        return any;
    }
    double phi() {
        double p = 0;
        sim_->with_model([&](goniosim::Model &m) { p = m.axes[3].position; });
        return p;
    }
    // Waits for an event the test cannot be told of (the controller starting
    // a move, another run taking the port), looking again each millisecond.
    static bool until(const std::function<bool()> &event, double seconds = 10.0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!event()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // A drive of phi to 150 at 5 degrees a second (30 s) in a run of its
    // own, holding the port; returns once the controller moves.
    void start_drive(ChildProcess &drive) {
        ASSERT_TRUE(drive.start(
            tool_argv({"confirm", "--yes", "drive", "0", "0", "150", "0", "--speed", "5"}),
            Stream::Pipe, Stream::Pipe));
        std::string line;
        do line = drive.read_line();
        while (!line.empty() && !has(line, "drive: "));
        ASSERT_TRUE(has(line, "phi 0.000 -> 150.000")) << line << drive.finish().err;
        ASSERT_TRUE(until([&] { return moving(); }));
    }
    std::unique_ptr<goniosim::Simulator> sim_;
};

// A drive in one terminal, a wait in a second, a stop in a third: the run
// that holds the port stops the motion at once, short of the target, and
// each run says what happened.
TEST_F(ToolTerminals, StopWithThreeProcesses) {
    ChildProcess drive, follower;
    start_drive(drive);
    const std::string holder = std::to_string(drive.pid());
    ASSERT_TRUE(follower.start(tool_argv({"wait"}), Stream::Pipe, Stream::Pipe));
    const std::string following = follower.read_line();
    EXPECT_TRUE(has(following, "following run " + holder + " (gonioctl drive: ")) << following;

    const RunResult stop = run({"--json", "stop"});
    EXPECT_EQ(stop.status, 0) << stop.out << stop.err;
    EXPECT_TRUE(has(stop.out, "\"by_run\":" + holder)) << stop.out;
    // Stopped before the stop returns, where the stop says.
    EXPECT_FALSE(moving());
    const double stopped = phi();
    EXPECT_GT(stopped, 0.0);
    EXPECT_LT(stopped, 150.0);
    EXPECT_NEAR(json_number(stop.out, "phi"), stopped, 0.01) << stop.out;

    const RunResult d = drive.finish();
    EXPECT_EQ(d.status, 130) << d.out << d.err;
    EXPECT_TRUE(has(d.err, "stopped by 'gonioctl stop' of run")) << d.err;
    const RunResult f = follower.finish();
    EXPECT_EQ(f.status, 0) << f.out << f.err;
    EXPECT_TRUE(has(f.out, phi_text(stopped))) << f.out;
}

// While a drive holds the port, the other terminals are answered from it,
// marked as such, or told which run holds the port and what it does.
TEST_F(ToolTerminals, OtherTerminalsAreAnsweredByTheHolder) {
    ChildProcess drive;
    start_drive(drive);
    const std::string holder = std::to_string(drive.pid());

    RunResult r = run({"angles"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "(estimated from the move of run " + holder +
                               " (gonioctl drive), which holds the port)"))
        << r.out;
    r = run({"--json", "angles"});
    EXPECT_TRUE(has(r.out, R"("source":"holder","holder_run":)" + holder)) << r.out;
    EXPECT_TRUE(has(r.out, R"("estimated":true)")) << r.out;
    const double estimated = json_number(r.out, "phi");
    EXPECT_GT(estimated, 0.0) << r.out;
    EXPECT_LT(estimated, 150.0) << r.out;

    r = run({"watch", "--count", "2", "--interval", "0.1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "[estimated: run " + holder + " (gonioctl drive), which holds the port]"))
        << r.out;

    // A command that needs the port is told who has it.
    r = run({"shutter", "status"});
    EXPECT_EQ(r.status, 5) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "is held by run " + holder + " (gonioctl drive: phi 0.000 -> 150.000"))
        << r.err;
    EXPECT_TRUE(has(r.err, "'gonioctl stop' stops it")) << r.err;
    EXPECT_TRUE(moving());

    EXPECT_EQ(run({"stop"}).status, 0);
    EXPECT_EQ(drive.finish().status, 130);
}

// A watch that holds the port leaves it to a drive started in another
// terminal, and watches on from what the drive's run answers.
TEST_F(ToolTerminals, AWatchLeavesThePortToADrive) {
    ChildProcess watch, drive;
    ASSERT_TRUE(watch.start(tool_argv({"watch", "--interval", "0.1"}), Stream::Pipe, Stream::Pipe));
    const std::string first = watch.read_line();
    ASSERT_TRUE(has(first, "shutter closed")) << first;
    start_drive(drive);
    const std::string marker = "[estimated: run " + std::to_string(drive.pid()) + " (gonioctl drive)";
    std::string line;
    do line = watch.read_line();
    while (!line.empty() && !has(line, marker));
    EXPECT_TRUE(has(line, marker)) << line;
    EXPECT_EQ(run({"stop"}).status, 0);
    EXPECT_EQ(drive.finish().status, 130);
    ::kill(watch.pid(), SIGINT);
    EXPECT_EQ(watch.finish().status, 0);
}

// A wait that holds the port (behind a move another run left running) is
// the run a stop asks; Ctrl-C in a wait or a watch leaves the move running,
// says so and how to stop it.
TEST_F(ToolTerminals, WaitAndWatchNeverStandBetweenAUserAndAStop) {
    RunResult r = run({"confirm", "--yes", "drive", "0", "0", "150", "0", "--speed", "5", "--no-wait"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(until([&] { return moving(); }));

    RunOptions ctrl_c;
    ctrl_c.signal_on = "following the drive";
    r = run({"wait"}, ctrl_c);
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "the drive of run")) << r.err;
    EXPECT_TRUE(has(r.err, "goes on: 'gonioctl stop' stops it")) << r.err;
    EXPECT_TRUE(moving());

    ctrl_c.signal_on = "[estimated: the drive of run";
    r = run({"watch", "--interval", "0.1"}, ctrl_c);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "goes on: 'gonioctl stop' stops it")) << r.err;
    EXPECT_TRUE(moving());

    // A wait that holds the port, open behind the move.
    ChildProcess waiting;
    ASSERT_TRUE(waiting.start(tool_argv({"wait"}), Stream::Pipe, Stream::Pipe));
    const std::string holder = std::to_string(waiting.pid());
    ASSERT_TRUE(until([&] {
        return has(run({"watch", "--count", "1"}).out, "run " + holder + " (gonioctl wait)");
    }));
    r = run({"stop"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "by run " + holder + " (gonioctl wait), which held the port")) << r.out;
    EXPECT_FALSE(moving());
    EXPECT_LT(phi(), 150.0);
    const RunResult w = waiting.finish();
    EXPECT_EQ(w.status, 130) << w.out << w.err;
    EXPECT_TRUE(has(w.err, "stopped by 'gonioctl stop' of run")) << w.err;
}

}  // namespace
