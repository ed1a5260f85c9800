// SPDX-License-Identifier: LGPL-2.1-or-later
// The gonioctl tool across separate runs against one goniosim, as a person
// uses it: what one run leaves on the instrument (the shutter, limits, a
// move, the calibration) is what the next run reports and obeys.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/tool_fixture.h"

namespace {

std::string read_file(const std::string &path) {
    return file_text(path);
}

// A goniosim of its own, and a configuration and runtime folder of its own.
class ToolRuns : public ToolFixture {
  protected:
    void SetUp() override {
        ToolFixture::SetUp();
        if (IsSkipped()) return;
        if (goniosim_program().empty()) GTEST_SKIP() << "goniosim not built";
        sim_ = std::make_unique<GoniosimOnLink>(std::vector<std::string>{"--time-scale", "1"});
        ASSERT_TRUE(sim_->ready());
        setenv("GONIOCTL_COM1", sim_->link().c_str(), 1);
    }
    void TearDown() override {
        sim_.reset();
        unsetenv("GONIOCTL_COM1");
        ToolFixture::TearDown();
    }
    std::unique_ptr<GoniosimOnLink> sim_;
};

// A shutter opened by one run is open for the next: the status comes from
// the controller, not from the run's memory.
TEST_F(ToolRuns, ShutterStatusIsTheControllers) {
    ASSERT_EQ(run({"shutter", "open"}).status, 0);
    RunResult r = run({"shutter", "status"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "shutter open, attenuator out (as the controller reports them)")) << r.out;
    r = run({"--json", "attenuator", "in"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = run({"--json", "attenuator", "status"});
    EXPECT_TRUE(has(r.out, R"("shutter_open":true,"attenuator_in":true,"source":"controller","open_s":null)"))
        << r.out;
    ASSERT_EQ(run({"shutter", "close"}).status, 0);
    r = run({"shutter", "status"});
    EXPECT_TRUE(has(r.out, "shutter closed")) << r.out;
}

// Limits set by one run are saved and obeyed by the next, before it sends
// anything; the next run stores them without sending them again.
TEST_F(ToolRuns, ConfigurationOutlivesTheRun) {
    RunResult r = run({"limits", "set", "--omega", "-30,30"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "saved to " + config_ + " (the user's file, new)")) << r.out;
    EXPECT_TRUE(has(read_file(config_), "omega = [-30.0, 30.0]")) << read_file(config_);

    r = run({"check", "20", "40", "0", "0"});
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "Attempt to drive into OMEGA positive collision limit")) << r.err;

    // Stored, not sent: the controller already has them.
    r = run({"--trace", "3", "update", "--current", "--yes", "limits"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.out, "B2,")) << r.out;
    EXPECT_TRUE(has(r.out, "omega      -30.000    30.000")) << r.out;

    // A second set edits the file in place, keeping what else is in it.
    {
        std::ofstream f(config_, std::ios::app);
        f << "\n[speeds]   # mine\nphi = 10.0\n";
    }
    r = run({"limits", "set", "--phi", "300,60", "--wrap"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "phi        300.000   420.000  (an arc through 360: 300.000 to 60.000)"))
        << r.out;
    const std::string text = read_file(config_);
    EXPECT_TRUE(has(text, "omega = [-30.0, 30.0]\nphi = [300.0, 60.0]")) << text;
    EXPECT_TRUE(has(text, "[speeds]   # mine\nphi = 10.0")) << text;

    // --no-save is a trial: the file stays as it was.
    ASSERT_EQ(run({"limits", "set", "--chi", "-5,5", "--no-save"}).status, 0);
    EXPECT_EQ(read_file(config_), text);

    r = run({"--json", "config"});
    EXPECT_TRUE(has(r.out, R"("limits.omega":"file )" + config_ + ":")) << r.out;
    EXPECT_TRUE(has(r.out, R"("speeds.phi":"file )" + config_ + ":")) << r.out;
    EXPECT_TRUE(has(r.out, R"("link.device":"environment GONIOCTL_COM1")")) << r.out;
}

// The file may be shared: an edit goes through a symbolic link into the
// file it names (the link stays), a shared file keeps its owner and mode,
// and a --sim run never writes it.
TEST_F(ToolRuns, SharedConfigurationFileThroughALink) {
    const std::string shared = home_ + "/lab/instrument.toml";
    std::filesystem::create_directory(home_ + "/lab");
    std::ofstream(shared) << "# the lab's\n[limits]\nphi = [0.0, 0.0]\n";
    std::filesystem::create_symlink(shared, config_);
    // Another user's file that the group may write, where one is to be had.
    const bool other_owner = ::chown(shared.c_str(), 65534, static_cast<gid_t>(-1)) == 0;
    ::chmod(shared.c_str(), 0666);

    RunResult r = run({"limits", "set", "--omega", "-30,30"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "saved to " + config_ + " -> " + shared)) << r.out;
    EXPECT_TRUE(std::filesystem::is_symlink(config_));
    EXPECT_EQ(read_file(shared), "# the lab's\n[limits]\nphi = [0.0, 0.0]\nomega = [-30.0, 30.0]\n");
    struct stat st;
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    if (other_owner) {
        EXPECT_EQ(st.st_uid, 65534u);
    }

    const std::string before = read_file(shared);
    r = run({"--sim", "limits", "set", "--omega", "-10,10"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "not saved: --sim")) << r.out;
    EXPECT_EQ(read_file(shared), before);
}

// Runs that change the file at the same time (here each for an instrument
// of its own) lose none of each other's changes.
TEST_F(ToolRuns, ConcurrentLimitsChangesAreAllKept) {
    const char *const options[] = {"--2theta", "--omega", "--phi", "--chi", "--coupled"};
    const char *const keys[] = {"two_theta", "omega", "phi", "chi", "coupled"};
    std::vector<std::unique_ptr<GoniosimOnLink>> sims;
    for (int i = 0; i < 5; ++i) {
        sims.push_back(std::make_unique<GoniosimOnLink>(std::vector<std::string>{"--time-scale", "0"}));
        ASSERT_TRUE(sims.back()->ready());
    }
    for (int round = 1; round <= 6; ++round) {
        SCOPED_TRACE(round);
        ChildProcess runs[5];
        for (int i = 0; i < 5; ++i) {
            const std::string pair = "-" + std::to_string(10 * round + i) + "," + std::to_string(10 * round + i);
            ASSERT_TRUE(runs[i].start(tool_argv({"--device", sims[i]->link(), "limits", "set",
                                                 options[i], pair}),
                                      ChildProcess::Stream::Pipe, ChildProcess::Stream::Pipe));
        }
        for (auto &c : runs) {
            const RunResult r = c.finish();
            EXPECT_EQ(r.status, 0) << r.out << r.err;
        }
        const std::string text = read_file(config_);
        for (int i = 0; i < 5; ++i) {
            const std::string v = std::to_string(10 * round + i) + ".0";
            EXPECT_TRUE(has(text, std::string(keys[i]) + " = [-" + v + ", " + v + "]")) << text;
        }
    }
}

// A records folder that is not the user's own is refused: nothing is kept
// there, and no run promises to follow a move it could not record.
TEST_F(ToolRuns, RecordsFolderOfOthersIsRefused) {
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", home_.c_str(), 1);
    const std::string folder = home_ + "/gonioctl-" + std::to_string(::getuid());
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0777);
    RunResult r = run({"confirm", "--yes", "drive", "0", "0", "2", "0", "--speed", "50", "--no-wait"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(has(r.out, "'gonioctl wait' follows it")) << r.out;
    EXPECT_TRUE(has(r.err, "the records folder " + folder + " is writable by others")) << r.err;
    EXPECT_TRUE(has(r.err, "other runs cannot reach this one")) << r.err;
    r = run({"wait"});
    EXPECT_TRUE(has(r.out, "no move of gonioctl is recorded")) << r.out;
    EXPECT_TRUE(has(r.out, "is writable by others")) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    unsetenv("TMPDIR");
}

// A run pays for what its commands need: angles is the open's probe and one
// angle request.
TEST_F(ToolRuns, AnglesIsOneExchangeBesideTheProbe) {
    const RunResult r = run({"--trace", "3", "angles"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    size_t requests = 0;
    for (size_t at = r.out.find("U0,0.0"); at != std::string::npos; at = r.out.find("U0,0.0", at + 1))
        ++requests;
    EXPECT_EQ(requests, 2u) << r.out;
}

// The device of the file is used when the environment names none.
TEST_F(ToolRuns, DeviceFromTheConfiguration) {
    {
        std::ofstream f(config_);
        f << "[link]\nport = 2\ndevice = \"" << sim_->link() << "\"\n";
    }
    unsetenv("GONIOCTL_COM1");
    const RunResult r = run({"--json", "angles"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const RunResult c = run({"config"});
    EXPECT_TRUE(has(c.out, "link.port            2")) << c.out;
}

// A malformed file ends the run before anything is sent, naming the file,
// the line and the key.
TEST_F(ToolRuns, MalformedConfigurationSendsNothing) {
    struct Bad {
        const char *text;
        const char *says;
    };
    const Bad bad[] = {
        {"[link]\nport = 7\n", ":2: link.port: must be 1 to 4"},
        {"[goniometer]\ntype = 5\n", ":2: goniometer.type: must be 2 to 4"},
        {"[goniometer]\nstage = 1\n", ":2: goniometer.stage: must be true or false"},
        {"[limits]\nomega = [1, 2, 3]\n", ":2: limits.omega: must be a pair of numbers"},
        {"[limits]\nomga = [1, 2]\n", ":2: limits.omga: unknown key"},
        {"[speeds]\n\nphi = 0\n", ":3: speeds.phi: must be above 0"},
        {"[speeds]\nphi = \"fast\"\n", ":2: speeds.phi: must be a number"},
        // (with no GONIOCTL_COM1 in the way: the environment goes over the file)
        {"[link]\ndevice = \"ftp://x\"\n", ":2: link.device:"},
        {"[nonsense]\n", ":1: nonsense: unknown table"},
        {"[limits\n", ":1: "},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.text);
        {
            std::ofstream f(config_);
            f << b.text;
        }
        if (has(b.text, "device")) unsetenv("GONIOCTL_COM1");
        RunResult r = run({"--trace", "3", "angles"});
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_TRUE(has(r.err, "configuration file " + config_ + b.says)) << r.err;
        EXPECT_TRUE(has(r.err, "nothing was sent")) << r.err;
        EXPECT_FALSE(has(r.out, "U0,0.0")) << r.out;
        r = run({"--json", "angles"});
        EXPECT_TRUE(has(r.out, R"("kind":"config")")) << r.out;
        setenv("GONIOCTL_COM1", sim_->link().c_str(), 1);
    }
    // A file named on the command line that is not there (a mistyped name)
    // is no silent fallback to the other files.
    const RunResult r = run({"--config", config_ + ".missing", "angles"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(has(r.err, config_ + ".missing: no such file")) << r.err;
}

// Away from 0 the controller's angles are taken as they are, run after run.
// Within 1 degree of 0 every run must confirm them (the controller keeps
// nothing that would show the next run that they survived): a confirmation
// asks, or takes --yes, and never outlives the controller's angles.
TEST_F(ToolRuns, ConfirmationLastsNoLongerThanTheAngles) {
    ASSERT_EQ(run({"update", "10", "20", "30", "0"}).status, 0);
    RunResult r = run({"update", "--current", "drive", "10", "20", "40", "0", "--speed", "50"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;  // nothing to ask
    EXPECT_TRUE(has(r.out, "confirmed: 2theta    10.000  omega    20.000  phi    30.000")) << r.out;

    // Set to 0 in one run: the next must confirm, and without a terminal
    // cannot be asked.
    ASSERT_EQ(run({"update", "0", "0", "0", "0"}).status, 0);
    for (const char *line : {"drive 0 0 5 0", "confirm drive 0 0 5 0", "update --current drive 0 0 5 0"}) {
        SCOPED_TRACE(line);
        r = run(words(line));
        EXPECT_EQ(r.status, 4) << r.out << r.err;
        EXPECT_TRUE(has(r.err, "within 1 degree of 0")) << r.err;
        EXPECT_TRUE(has(r.err, "confirm")) << r.err;
    }
    r = run({"confirm", "--yes", "drive", "0", "0", "1", "0", "--speed", "50"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    // A power cycle: the controller lost its angles and reads 0 again, as
    // the run before left it. Nothing may drive until someone confirms.
    const std::string com1 = home_ + "/com1";
    auto power_cycle = [&] {
        sim_ = std::make_unique<GoniosimOnLink>(std::vector<std::string>{"--time-scale", "1"});
        ASSERT_TRUE(sim_->ready());
        std::filesystem::remove(com1);
        std::filesystem::create_symlink(sim_->terminal(), com1);
    };
    power_cycle();
    setenv("GONIOCTL_COM1", com1.c_str(), 1);
    ASSERT_EQ(run({"update", "0", "0", "0", "0"}).status, 0);
    power_cycle();
    for (const char *line : {"drive 0 0 5 0", "update --current drive 0 0 5 0"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(run(words(line)).status, 4);
    }
    r = run({"angles"});
    EXPECT_TRUE(has(r.out, "phi     0.000")) << r.out;
}

// A move started with --no-wait is recorded: the next run says the
// controller is busy with it, and wait follows it to its end.
TEST_F(ToolRuns, WaitFollowsAMoveOfAnotherRun) {
    RunResult r = run({"update", "0", "0", "0", "0", "drive", "0", "0", "60", "0", "--speed", "30",
                       "--no-wait"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = run({"wait"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "following the drive started by run")) << r.out;
    EXPECT_TRUE(has(r.out, "phi 0.000 -> 60.000")) << r.out;
    EXPECT_TRUE(has(r.out, "drive over after")) << r.out;
    EXPECT_TRUE(has(r.out, "phi    60.000")) << r.out;

    r = run({"drive", "0", "0", "0", "0", "--speed", "30", "--no-wait"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;  // the record keeps the calibration
    r = run({"angles"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "is busy with the drive started by run")) << r.err;
    EXPECT_TRUE(has(r.err, "phi 60.000 -> 0.000")) << r.err;
    EXPECT_FALSE(has(r.err, "no answer")) << r.err;
    EXPECT_TRUE(has(r.out, "phi     0.000")) << r.out;

    // Over: nothing is recorded any more.
    r = run({"wait"});
    EXPECT_TRUE(has(r.out, "no move of gonioctl is recorded")) << r.out;
}

// A record is trusted only until the move's expected end and a margin: one
// left behind (its run killed, the clock past it) never makes a later run
// say that the controller is busy, nor wait for it.
TEST_F(ToolRuns, AnExpiredMoveRecordIsNotABusyController) {
    RunResult r = run({"update", "0", "0", "0", "0", "drive", "0", "0", "1", "0", "--speed", "30",
                       "--no-wait"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string record;
    for (const auto &e : std::filesystem::directory_iterator(home_ + "/gonioctl"))
        if (e.path().filename().string().rfind("move-", 0) == 0) record = e.path();
    ASSERT_FALSE(record.empty()) << "no move record written";
    // The same record, started an hour ago.
    std::istringstream fields(read_file(record));
    std::string aged;
    for (std::string line; std::getline(fields, line);)
        aged += line.rfind("started ", 0) == 0
                    ? "started " + std::to_string(std::stod(line.substr(8)) - 3600.0) + "\n"
                    : line + "\n";
    std::ofstream(record, std::ios::trunc) << aged;

    r = run({"angles"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(has(r.err, "busy")) << r.err;
    EXPECT_TRUE(has(r.out, "phi     1.000")) << r.out;
    r = run({"wait"});
    EXPECT_TRUE(has(r.out, "no move of gonioctl is recorded")) << r.out;
}

// Ctrl-C on a terminal takes the progress lines away and shows the stop
// angles, as SIGTERM does.
TEST_F(ToolRuns, CtrlCClearsTheProgressAndShowsTheStopAngles) {
    RunOptions o;
    o.stderr_on_terminal = true;
    o.signal_on = "s left";
    o.signal = SIGINT;
    const RunResult r =
        run({"update", "0", "0", "10", "0", "drive", "0", "0", "150", "0", "--speed", "2"}, o);
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    const size_t cleared = r.err.rfind("\033[J");
    const size_t stopped = r.err.rfind("stopped at");
    ASSERT_NE(stopped, std::string::npos) << r.err;
    ASSERT_NE(cleared, std::string::npos) << r.err;
    EXPECT_LT(cleared, stopped) << "the stop angles were drawn over: " << r.err;
    EXPECT_TRUE(has(r.err, "Interrupted by user (SIGINT)")) << r.err;
}

// A signal during an update is reported as the interruption, with its
// signal, and says whether the update took effect.
TEST_F(ToolRuns, SignalDuringAnUpdateSaysWhetherItTookEffect) {
    // A slow line (each reply takes over a second) keeps the update going
    // when the signal comes.
    GoniosimOnLink slow({"--time-scale", "1", "--line-rate", "300"});
    ASSERT_TRUE(slow.ready());
    setenv("GONIOCTL_COM1", slow.link().c_str(), 1);
    RunOptions o;
    o.signal_on = "U1,";
    o.signal = SIGTERM;
    const RunResult r = run({"--json", "--trace", "3", "update", "12", "34", "56", "0"}, o);
    EXPECT_EQ(r.status, 143) << r.out << r.err;
    EXPECT_TRUE(has(r.out, R"("kind":"interrupted")")) << r.out;
    EXPECT_TRUE(has(r.out, R"("signal":"SIGTERM")")) << r.out;
    EXPECT_TRUE(has(r.err, "the update took effect") || has(r.err, "the update did not take effect"))
        << r.err;
}

// The controller refusing a move part-way (its limits are not the tool's)
// says what moved and where the circles are, with a status of its own.
TEST_F(ToolRuns, ControllerRefusalPartWaySaysWhatMoved) {
    ASSERT_EQ(run({"update", "0", "0", "0", "0", "limits", "set", "--omega", "-30,30", "--no-save"})
                  .status,
              0);
    const RunResult r = run({"update", "0", "0", "0", "0", "drive", "20", "40", "0", "0", "--speed", "40"});
    EXPECT_EQ(r.status, 6) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "2theta moved 0.000 -> 20.000; omega did not move")) << r.err;
    EXPECT_TRUE(has(r.err, "the circles stand at 2theta    20.000  omega     0.000")) << r.err;
}

// watch shows the angles and the shutter as the controller has them, and
// ends with Ctrl-C as its way out.
TEST_F(ToolRuns, WatchShowsTheControllersView) {
    ASSERT_EQ(run({"shutter", "open"}).status, 0);
    // Readings far apart: each is answered at once, so nothing says the
    // controller does not answer.
    RunResult r = run({"watch", "--count", "3", "--interval", "0.6"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "shutter open")) << r.out;
    EXPECT_FALSE(has(r.err, "no answer")) << r.err;
    RunOptions o;
    o.signal_on = "shutter open";
    r = run({"watch", "--interval", "0.1"}, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
