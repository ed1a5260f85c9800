// SPDX-License-Identifier: LGPL-2.1-or-later
// The gonioctl tool driven as a user or a script would: a child process per
// run, against the embedded simulator or a goniosim process, checking exit
// status and output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ser2net_fixture.h"
#include "support/tool_fixture.h"

namespace {

// A small strict JSON reader: enough to tell whether a document parses, and
// to pull out a top-level member's raw text.
class JsonCheck {
  public:
    explicit JsonCheck(const std::string &t) : t_(t) {}
    bool valid() {
        p_ = 0;
        ws();
        if (!value(0)) return false;
        ws();
        return p_ == t_.size();
    }

  private:
    void ws() {
        while (p_ < t_.size() && std::strchr(" \t\r\n", t_[p_])) ++p_;
    }
    bool lit(const char *w) {
        const size_t n = std::strlen(w);
        if (t_.compare(p_, n, w) != 0) return false;
        p_ += n;
        return true;
    }
    bool string() {
        if (p_ >= t_.size() || t_[p_] != '"') return false;
        for (++p_; p_ < t_.size(); ++p_) {
            const char c = t_[p_];
            if (c == '"') {
                ++p_;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c == '\\') ++p_;
        }
        return false;
    }
    bool number() {
        const size_t start = p_;
        if (p_ < t_.size() && t_[p_] == '-') ++p_;
        while (p_ < t_.size() &&
               (std::isdigit(static_cast<unsigned char>(t_[p_])) || std::strchr(".eE+-", t_[p_])))
            ++p_;
        return p_ > start && std::isdigit(static_cast<unsigned char>(t_[p_ - 1]));
    }
    bool value(int depth) {
        if (depth > 32 || p_ >= t_.size()) return false;
        const char c = t_[p_];
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++p_;
            ws();
            if (p_ < t_.size() && t_[p_] == close) {
                ++p_;
                return true;
            }
            for (;;) {
                ws();
                if (c == '{') {
                    if (!string()) return false;
                    ws();
                    if (p_ >= t_.size() || t_[p_++] != ':') return false;
                    ws();
                }
                if (!value(depth + 1)) return false;
                ws();
                if (p_ >= t_.size()) return false;
                if (t_[p_] == ',') {
                    ++p_;
                    continue;
                }
                if (t_[p_] != close) return false;
                ++p_;
                return true;
            }
        }
        if (c == '"') return string();
        if (lit("true") || lit("false") || lit("null")) return true;
        return number();
    }
    const std::string &t_;
    size_t p_ = 0;
};

std::vector<std::string> lines(const std::string &s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find('\n', i);
        if (j == std::string::npos) j = s.size();
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

class ToolTest : public ToolFixture {
  protected:
    void SetUp() override {
        ToolFixture::SetUp();
        if (IsSkipped()) return;
#ifndef GONIOCTL_TOOL_HAS_SIM
        GTEST_SKIP() << "the gonioctl tool is built without the simulator";
#endif
    }
};

// Tests that run the tool against a goniosim process.
class ToolWithGoniosim : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        if (IsSkipped()) return;
        if (goniosim_program().empty()) GTEST_SKIP() << "goniosim not built";
    }
};

struct Case {
    const char *args;
    int status;
    const char *expect;  // in standard output (status 0) or standard error
};

// One run per command family, with its key output and exit status.
TEST_F(ToolTest, EveryFamilyAgainstTheSimulator) {
    const Case cases[] = {
        {"--sim angles", 0, "2theta"},
        {"--sim update 12.5 6 0 0 angles", 0, "12.500"},
        {"check 20 10 0 0", 0, "allowed"},
        {"check 20 70 0 0", 4, "Attempt to drive into OMEGA positive collision limit"},
        {"--sim drive 20 10 0 0", 4, "Goniometer angles must be updated first"},
        {"--sim drive 20 10 0 0", 4, "gonioctl confirm drive"},
        {"--sim update --current --yes drive 20 10 0 0", 0, "drive done"},
        {"--sim update 0 0 0 0 drive 20 10 5 0 --speed 20", 0, "drive done in"},
        {"--sim update 0 0 0 0 drive 20 10 5 0 --speed 20", 0,
         "at 2theta    20.000  omega    10.000  phi     5.000"},
        {"--sim --type 4 update 0 0 0 0 drive 20 30 0 0 --oscillate --readings 10 --gate --shutter",
         0, "drive done"},
        {"--sim update 0 0 0 0 drive 20 10 0 0 --rotate-phi --speed 180", 0, "drive done"},
        {"--sim update 0 0 0 0 home omega --speed 50", 0, "omega homed"},
        {"--sim encoder phi 12.5", 0, "phi encoder set to 12.5000"},
        {"--sim manual --speed 2 --params 3,4", 0, "manual mode on"},
        {"--sim shutter open", 0, "shutter open"},
        {"--sim shutter open shutter close --delay 20", 0, "shutter closed"},
        {"--sim attenuator in", 0, "attenuator in"},
        {"--sim detector on detector gate 100 detector expose 10 20 30 detector attenuated 1 2 3",
         0, "attenuated done"},
        {"--sim generator set 40 30", 0, "generator 40 kV 30 mA"},
        {"--sim limits set --omega -40,40 --coupled -50,50 limits get", 0,
         "omega      -40.000    40.000"},
        {"limits get", 0, "phi      unrestricted"},
        {"--sim stage get", 4, "no motorized distance stage"},
        {"--sim reset", 0, "hard reset done"},
        {"--sim reset --soft", 0, "soft reset done"},
        {"--sim stop", 0, "stopped in"},
        {"error --code 14", 0, "72155150 (code 14): Interrupted by user"},
        {"error 2", 0, "2: no such device"},
        {"error -1", 0, "not available"},
        {"--device /nonexistent/tty angles", 5, "no such device (COM1 on /nonexistent/tty)"},
        {"--version", 0, "LGPL-2.1-or-later"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = run(words(c.args));
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const std::string &where = c.status == 0 ? r.out : r.err;
        EXPECT_TRUE(has(where, c.expect)) << "stdout:\n" << r.out << "stderr:\n" << r.err;
    }
}

TEST_F(ToolTest, TypeThreeScanCollectsReadings) {
    const RunResult r =
        run(words("--sim update 0 0 0 0 drive 20 14 0 0 --speed 20 --gate --shutter "
                  "--count 3 --count-value 0.5 --lead 10 --trail 10 --file " + home_ + "/c.dat"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "reading 510")) << r.out;
    EXPECT_TRUE(has(r.out, "reading 530")) << r.out;
    EXPECT_TRUE(has(r.out, "drive done")) << r.out;
}

TEST_F(ToolTest, StageSetWaitsUntilTheStageIsThere) {
    // 30 units at 10 a second, at time scale 5: the stage arrives after
    // 0.6 s, and the position read after the move shows it there.
    const RunResult r =
        run(words("--sim --stage stage update 25 stage limits 10 80 stage set 55 stage get"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "stage limits 10.000 80.000")) << r.out;
    EXPECT_TRUE(has(r.out, "stage: 25.000 -> 55.000 at 10.000 per second (about 0.6 s)")) << r.out;
    EXPECT_TRUE(has(r.out, "stage at 55.000")) << r.out;
    EXPECT_TRUE(has(r.out, "distance 55.000")) << r.out;
}

// Every wrong command line is refused with status 2 before anything is
// sent: in text on standard error, or as a JSON document under --json.
TEST_F(ToolTest, WrongArgumentsGiveUsageErrors) {
    struct Bad {
        const char *args;
        const char *says;
    };
    const Bad bad[] = {
        {"", "give a command"},
        {"frobnicate", "unknown command 'frobnicate'"},
        {"angels", "did you mean 'angles'?"},
        {"--sim update 0 0 0 0 drvie 1 2 3 4",
         "unexpected arguments: drvie 1 2 3 4; did you mean 'drive'?"},
        {"drive 1 2 3 4 --sped 5", "unknown option --sped; did you mean '--speed'?"},
        {"--jsno angles", "did you mean '--json'?"},
        {"drive 1 2", "required"},
        {"drive 1 2 3 x", "'x' is not a number"},
        {"drive 1 2 3 4deg", "give the number in degrees"},
        {"drive nan 0 0 0", "finite"},
        {"drive 20 10 0 0 --speed 0", "above 0"},
        {"drive 20 10 0 0 --speed -5", "above 0"},
        {"drive 20 10 0 0 --speed inf", "finite"},
        {"drive 1 2 3 4 --speed 1,2", "one speed or four"},
        {"drive 1 2 3 4 --oscillate --rotate-phi", "excludes"},
        {"drive 1 2 3 4 --flags 128", "128 must be 0 to 127"},
        {"drive 1 2 3 4 --count 2.5", "2.5 must be a whole number"},
        {"--sim generator set 40 inf", "finite"},
        {"generator set 50kV 40mA", "write '50kV' as a plain number: give the number in kV"},
        {"generator set 0.05 0.04", "0.05 must be a whole number"},
        {"detector expose 0.1 1 1", "0.1 must be a whole number"},
        {"shutter ajar", "shutter: give one of open, close or status"},
        {"shutter", "shutter: give one of open, close or status"},
        {"detector gate", "ms is required"},
        {"detector expose 1 2", "trail is required"},
        {"generator set 40", "ma is required"},
        {"stage set", "distance is required"},
        {"home 5", "circle"},
        {"home sideways", "circle"},
        {"home omega --speed 0", "0"},
        {"manual --speed 5000", "5000 must be at most 3600"},
        {"manual --params 0,1", "0 must be at least 1"},
        {"limits set --omega 10,-10", "give --wrap for the arc through 360 degrees"},
        {"limits set", "give at least one of"},
        {"update 1 2", "give the four angles"},
        {"update 1 2 3 4 --current", "either --current or the four angles"},
        {"--port 7 angles", "7 must be 1 to 4"},
        {"--type 5 angles", "5 must be 2 to 4"},
        {"--port 1.5 angles", "must be a whole number"},
        {"--sim --device /dev/null angles", "excludes"},
        {"demo angles", "runs on its own"},
        {"watch angles", "runs on its own"},
        {"--completion zsh", "zsh"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.args);
        RunResult r = run(words(b.args));
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_TRUE(has(r.err, b.says)) << r.err;
        EXPECT_EQ(r.out, "");

        r = run(words(std::string("--json ") + b.args));
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        const auto docs = lines(r.out);
        ASSERT_EQ(docs.size(), 1u) << r.out << r.err;
        EXPECT_TRUE(JsonCheck(docs[0]).valid()) << docs[0];
        EXPECT_TRUE(has(docs[0], R"("ok":false,"error":{"kind":"usage","value":null,"code":null)"))
            << docs[0];
    }
    // An empty device is not the default port.
    const RunResult r = run({"--device", "", "angles"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "--device: must name a device")) << r.err;
}

TEST_F(ToolTest, JsonFollowsOneSchema) {
    // Trace lines of the library must not reach the JSON stream.
    const RunResult r =
        run(words("--json --trace 3 --sim update --current --yes drive 20 10 0 0 --speed 20 "
                  "limits get generator set 40 30 shutter open check 20 80 0 0"));
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    const auto docs = lines(r.out);
    ASSERT_EQ(docs.size(), 6u) << r.out;
    for (const auto &d : docs) EXPECT_TRUE(JsonCheck(d).valid()) << d;
    const char *const expect[] = {
        R"({"command":"update","ok":true,"angles_deg":{"2theta":0,"omega":0,"phi":0,"chi":0},"current":true})",
        R"({"command":"drive","ok":true,"target_deg":{"2theta":20,"omega":10,"phi":0,"chi":0},"moving":["2theta","omega"],"moving_mask":3,"mode":1,"flags":0,"estimated_s":)",
        R"({"command":"limits","ok":true,"limits_deg":{"2theta":[-110,110],"omega":[-57.5,57.5],"phi":null,"chi":null,"coupled":[-58,58]}})",
        R"({"command":"generator","ok":true,"voltage_kv":40,"current_ma":30})",
        R"({"command":"shutter","ok":true,"shutter_open":true,"attenuator_in":false,"source":"controller","open_s":)",
        R"({"command":"check","ok":false,"target_deg":{"2theta":20,"omega":80,"phi":0,"chi":0},"allowed":false,"error":{"kind":"refused","value":null,"code":null,"text":"refused: )",
    };
    for (size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(docs[i].rfind(expect[i], 0), 0u) << docs[i];
    // check names every limit the target breaks.
    EXPECT_TRUE(has(docs[5], R"("failures":["Attempt to drive into OMEGA positive collision limit","Attempt to drive into OMEGA-2THETA collision limit"]})"))
        << docs[5];
    EXPECT_TRUE(
        has(docs[1], R"("angles_deg":{"2theta":20,"omega":10,"phi":0,"chi":0},"elapsed_s":)"))
        << docs[1];
    // The wire traffic went to standard error instead.
    EXPECT_TRUE(has(r.err, "U0,0.0")) << r.err;
}

TEST_F(ToolTest, TraceThreeShowsTheWireTraffic) {
    const RunResult r = run(words("--trace 3 --sim angles"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "U0,0.0")) << r.out;
}

// Ctrl-C, SIGTERM and SIGHUP (a dropped SSH session) during a drive all go
// through the interrupt protocol: the controller is reset, the angles where
// the circles stopped are shown, and the tool exits with 128 + the signal.
TEST_F(ToolTest, SignalsDuringADriveStopTheMoveFirst) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        RunOptions o;
        o.signal_on = "A3 140.000";  // the move, in the wire trace on standard error
        o.signal = sig;
        // 140 degrees at 2 degrees a second: over a minute of real time.
        const RunResult r = run(
            words(
                "--json --trace 3 --sim --time-scale 1 update 0 0 10 0 drive 0 0 150 0 --speed 2"),
            o);
        EXPECT_EQ(r.status, 128 + sig) << r.out << r.err;
        EXPECT_LT(r.seconds, 30.0);
        const auto docs = lines(r.out);
        ASSERT_EQ(docs.size(), 2u) << r.out << r.err;
        EXPECT_TRUE(JsonCheck(docs[1]).valid()) << docs[1];
        EXPECT_TRUE(has(
            docs[1],
            R"("error":{"kind":"interrupted","value":72155150,"code":14,"text":"Interrupted by user)"))
            << docs[1];
        const size_t stop = docs[1].find(R"("angles_deg":{"2theta":0,"omega":0,"phi":)");
        ASSERT_NE(stop, std::string::npos) << docs[1];
        const double phi = std::atof(docs[1].c_str() + docs[1].find("\"phi\":", stop) + 6);
        EXPECT_GE(phi, 10.0) << docs[1];
        EXPECT_LT(phi, 149.0) << "the move went on: " << docs[1];
        EXPECT_TRUE(has(r.err, "stopped at")) << r.err;
    }
}

// On a terminal the drive shows a live line per moving circle with its bar
// and the time left; elsewhere only the start and end lines.
TEST_F(ToolTest, ProgressLinesOnlyOnATerminal) {
    const auto args = words("--sim --time-scale 1 update 0 0 0 0 drive 20 10 0 0 --speed 10");
    RunOptions terminal;
    terminal.stderr_on_terminal = true;
    RunResult r = run(args, terminal);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "2theta")) << r.err;
    EXPECT_TRUE(has(r.err, "-> 20.000  [")) << r.err;
    EXPECT_TRUE(has(r.err, "-> 10.000  [")) << r.err;
    EXPECT_TRUE(has(r.err, "s left")) << r.err;
    EXPECT_TRUE(has(r.err, "\033[2A")) << "lines redrawn in place: " << r.err;
    EXPECT_TRUE(has(r.err, "\033[J")) << "lines taken away at the end: " << r.err;
    EXPECT_TRUE(has(r.out, "drive: 2theta 0.000 -> 20.000, omega 0.000 -> 10.000 (about 2.0 s)"))
        << r.out;
    EXPECT_TRUE(has(r.out, "at 2theta    20.000  omega    10.000")) << r.out;

    r = run(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines(r.out).size(), 3u) << r.out;  // update, drive start, drive end
}

// A move started by one run is stopped by another: the controller is reset
// at once, although it does not answer the open's handshake while it moves.
TEST_F(ToolWithGoniosim, StopEndsAMoveOfAnotherRun) {
    GoniosimOnLink sim({"--time-scale", "1"});
    ASSERT_TRUE(sim.ready());
    const std::string dev = sim.link();
    RunResult r = run({"--device", dev, "update", "0", "0", "10", "0", "drive", "0", "0", "150",
                       "0", "--speed", "2", "--no-wait"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    r = run({"--json", "--device", dev, "stop"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto docs = lines(r.out);
    ASSERT_EQ(docs.size(), 1u) << r.out;
    EXPECT_TRUE(has(docs[0], R"({"command":"stop","ok":true,"elapsed_s":)")) << docs[0];
    std::printf("stop took %.2f s (the whole run %.2f s)\n",
                std::atof(docs[0].c_str() + docs[0].find("elapsed_s") + 11), r.seconds);
    const size_t at = docs[0].find("\"phi\":");
    ASSERT_NE(at, std::string::npos);
    const double phi = std::atof(docs[0].c_str() + at + 6);
    EXPECT_GT(phi, 10.0);
    EXPECT_LT(phi, 150.0);

    // The controller stands where the stop left it and answers at once.
    r = run({"--json", "--device", dev, "angles"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const size_t again = r.out.find("\"phi\":");
    ASSERT_NE(again, std::string::npos) << r.out;
    EXPECT_NEAR(std::atof(r.out.c_str() + again + 6), phi, 0.01) << r.out;
}

// With nothing answering, the tool says after a second that it waits, and
// Ctrl-C ends the wait; when it gives up, it names the device and the time.
// (The library's time-outs and the tool's own waits shortened tenfold.)
TEST_F(ToolWithGoniosim, WaitingForASilentController) {
    shorten_timeouts(0.1);
    GoniosimOnLink sim({"--time-scale", "1", "--silence"});
    ASSERT_TRUE(sim.ready());
    const std::string notice = "no answer from the controller on " + sim.link() +
                               " yet: busy with a move started elsewhere";
    RunOptions o;
    o.signal_on = notice;
    RunResult r = run({"--device", sim.link(), "angles"}, o);
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    EXPECT_TRUE(has(r.err, notice)) << r.err;
    EXPECT_TRUE(has(r.err, "Interrupted by user")) << r.err;

    // The open's probes get no answer either: the run says so and ends.
    r = run({"--device", sim.link(), "angles"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "(no answer from the controller on " + sim.link())) << r.err;

    // A stop does not wait for the handshake, but the reset gets no answer
    // either: 4 attempts.
    r = run({"--device", sim.link(), "stop"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_TRUE(has(r.err, notice)) << r.err;
    EXPECT_TRUE(has(r.err,
                    "Can't reset goniometer controller. Check serial link. (no answer "
                    "from the controller on " + sim.link()))
        << r.err;
}

// Without a device (no --device, GONIOCTL_COMn or configuration) the tool
// fails at once, naming the three ways to set one; nothing is sent.
TEST_F(ToolTest, NoDeviceSetFailsAtOnce) {
    for (const char *command : {"angles", "stop", "wait", "watch"}) {
        SCOPED_TRACE(command);
        const RunResult r = run({"--trace", "3", command});
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_TRUE(has(r.err, "no device is set for COM1: give --device DEVICE, set GONIOCTL_COM1, "
                               "or set device under [link] in " + config_))
            << r.err;
        EXPECT_FALSE(has(r.out, "COMOPEN")) << r.out;
    }
}

// --device takes a device server's URL: goniosim --listen as a raw socket,
// ser2net in telnet(rfc2217) mode in front of a goniosim terminal; nobody
// listening is a link error that says so.
TEST_F(ToolWithGoniosim, NetworkDevices) {
    ChildProcess listening;
    ASSERT_TRUE(
        listening.start({goniosim_program(), "--listen", "127.0.0.1:0", "--time-scale", "0"}));
    const std::string address = listening.read_line();
    ASSERT_FALSE(address.empty()) << listening.log();
    RunResult r =
        run({"--device", "socket://" + address, "update", "10", "20", "30", "0", "angles"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "2theta    10.000  omega    20.000  phi    30.000")) << r.out;

    GoniosimOnLink sim({"--time-scale", "1"});
    ASSERT_TRUE(sim.ready());
    Ser2net server;
    ASSERT_TRUE(server.start(Ser2net::Mode::Rfc2217, sim.link())) << server.why();
    r = run({"--device", server.url(), "generator", "set", "40", "30", "angles"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "generator 40 kV 30 mA")) << r.out;

    const std::string nobody = "socket://127.0.0.1:" + std::to_string(server.port());
    server.stop();
    r = run({"--device", nobody, "angles"});
    EXPECT_EQ(r.status, 5) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "connection refused: no device server listening there (COM1 on " + nobody +
                               ")"))
        << r.err;
}

// The long option names a help text lists ("  -h,--help ...", "  --port INT ...").
std::vector<std::string> help_options(const std::string &help) {
    std::vector<std::string> out;
    for (const std::string &l : lines(help)) {
        if (l.compare(0, 3, "  -") != 0) continue;
        std::string names = l.substr(2, l.find(' ', 2) - 2);
        for (size_t at = names.find("--"); at != std::string::npos; at = names.find("--", at + 2))
            out.push_back(names.substr(at, names.find(',', at) - at));
    }
    return out;
}

// The installed bash completion is the one the tool prints, and offers every
// command and option of the help, the values the checks list, and follows
// the command line as the tool cuts it into commands.
TEST_F(ToolTest, BashCompletionIsInstalledAndKnowsEveryCommand) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    std::string build(self, static_cast<size_t>(n));
    build.erase(build.rfind("/tests/"));
    char dir[] = "/tmp/gonioctl_completionXXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string prefix = dir;
    const RunResult installed =
        run_program({"cmake", "--install", build, "--prefix", prefix, "--component", "completion"});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    const std::string script = prefix + "/share/bash-completion/completions/gonioctl";
    const RunResult printed = run({"--completion", "bash"});
    ASSERT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(run_program({"cat", script}).out, printed.out);

    // Completes each line (the words after "gonioctl", the cursor on the
    // last one), all in one bash in the prefix, where the only file name is
    // "share"; "[words]" per line.
    auto complete = [&](const std::vector<std::string> &cmdlines) {
        std::string code = "cd " + prefix + " && source " + script +
                           "; c() { COMP_WORDS=(gonioctl \"$@\"); COMP_CWORD=$#; _gonioctl; "
                           "echo \"[${COMPREPLY[*]}]\"; }";
        for (const auto &l : cmdlines) code += "; c " + l;
        const RunResult r = run_program({"bash", "-c", code});
        EXPECT_EQ(r.err, "");
        std::vector<std::string> out;
        for (const auto &l : lines(r.out)) out.push_back(l.substr(1, l.size() - 2));
        EXPECT_EQ(out.size(), cmdlines.size()) << r.out;
        out.resize(cmdlines.size());
        return out;
    };

    // Every command of the help, and each command's options after it.
    const RunResult help = run({"--help"});
    std::vector<std::string> names, queries = {"''"};
    for (const std::string &l : lines(help.out)) {
        // Command lines of the help: two blanks, then a lower-case name.
        if (l.size() < 3 || l.compare(0, 2, "  ") != 0 || !std::islower(l[2])) continue;
        names.push_back(l.substr(2, l.find(' ', 2) - 2));
        queries.push_back(names.back() + " -");
    }
    EXPECT_GE(names.size(), 17u) << help.out;
    const auto offered = complete(queries);
    for (const std::string &o : help_options(help.out))
        EXPECT_TRUE(has(" " + offered[0] + " ", " " + o + " ")) << o;
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(has(" " + offered[0] + " ", " " + names[i] + " "));
        const auto options = help_options(run({names[i], "--help"}).out);
        EXPECT_FALSE(options.empty());
        for (const std::string &o : options)
            EXPECT_TRUE(has(" " + offered[i + 1] + " ", " " + o + " ")) << o;
    }

    // The values a check lists, and the command a word belongs to.
    const std::pair<std::string, std::string> cases[] = {
        {"--sim dr", "drive"},
        {"home o", "omega"},  // circle names
        {"encoder 2", "2theta"},
        {"limits g", "generator get"},  // limits needs no action: commands follow
        {"shutter ''", "close open status"},  // only its actions
        {"shutter st", "status"},
        {"shutter status ''", "--help " },  // filled in below: options and commands
        {"--port ''", "1 2 3 4"},  // small ranges of the global options
        {"--type ''", "2 3 4"},
        {"--trace ''", "0 1 2 3 4 5 6 7 8 9"},
        {"--device rfc", "rfc2217://"},
        {"--device s", "socket:// share"},  // file names too
        {"--device x --de", ""},             // not twice
        {"--completion ''", "bash"},
        {"drive 1 2 ''", ""},  // arguments still due: nothing to offer
        {"drive 1 2 3 4 --speed ''", ""},  // a value with no list
        {"drive 1 2 3 4 --no", "--no-wait"},
        {"stage u", "update"},
        {"stage set 5 --s", "--speed"},
        {"stage update 5 --s", ""},  // the stage's own update has no speed
        {"update 0 0 0 0 limits --f", "--full"},  // a command after another
        {"limits set --f", ""},                   // set has no --full
        {"limits set --w", "--wrap"},
        {"angles de", "demo detector"},
        {"demo a", ""},  // the demo runs alone
        {"watch --c", "--count"},
    };
    std::vector<std::string> lines_in;
    for (const auto &c : cases) lines_in.push_back(c.first);
    const auto got = complete(lines_in);
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].first == "shutter status ''") {
            // After a finished command: its options and the commands, no action.
            EXPECT_TRUE(has(" " + got[i] + " ", " angles ")) << got[i];
            EXPECT_FALSE(has(" " + got[i] + " ", " open ")) << got[i];
            continue;
        }
        EXPECT_EQ(got[i], cases[i].second) << cases[i].first;
    }
    std::filesystem::remove_all(prefix);
}

TEST_F(ToolTest, DemoRunsToTheEnd) {
    RunOptions o;
    o.timeout_s = 120.0;
    const RunResult r = run({"demo"}, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "refused: Attempt to drive into OMEGA positive collision limit"))
        << r.out;
    EXPECT_TRUE(has(r.out, "demo finished")) << r.out;
}

}  // namespace
