// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool's side of the host protocol: environment and port set-up, the
// embedded simulator, the nine callbacks, signals and the interrupt
// protocol, opening and closing the link, waiting for the controller, and
// how failures are reported and end the run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output.h"
#include "progress.h"

namespace gonioctl::cli {

struct Globals {
    int port = 1;             // COM1..COM4
    std::string device;       // device or URL of that port (GONIOCTL_COMn)
    int type = 0;             // goniometer type 2..4; 0 leaves the library's (3)
    int trace = -1;           // trace level; -1 leaves the environment alone
    bool sim = false;         // run against an embedded simulator
    double time_scale = 5.0;  // simulator: simulated seconds per real second (0 = instant)
    bool stage = false;       // declare a motorized distance stage
    bool json = false;
};

// Exit statuses of the tool.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;   // refused or failed for another reason
constexpr int kExitUsage = 2;     // wrong command line
constexpr int kExitNoAnswer = 3;  // no controller answers
constexpr int kExitRefused = 4;   // refused by the limits or the collision check
constexpr int kExitLink = 5;      // link or operating-system error
// Interrupted: 128 + the signal (130 Ctrl-C, 129 SIGHUP, 143 SIGTERM).

// What the library's callbacks have reported.
struct Reports {
    float angles[4] = {0, 0, 0, 0};
    int angle_reports = 0;
    int32_t motion_mask = 0;
    int32_t shutter = -1;     // last shutter_cb value; -1 before any
    int32_t attenuator = -1;  // last attenuator_cb value; -1 before any
};

// The text of an error value: the library's message, or a name for an
// operating-system error number or a numeric read status.
std::string error_text(int32_t value);
// The kind of failure an error value stands for (see Failure::kind).
const char *failure_kind(int32_t value);

// Names of the circles, 1..4, and of the stage, 5.
const char *circle_name(int circle);

class Simulation;  // the embedded simulator, when built in

class Session {
  public:
    explicit Session(Output &out);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Sets the environment (trace level, stage, device), starts the simulator
    // when asked, selects the port and goniometer type and registers the
    // callbacks. Must come before any other library call. False when it failed
    // (reported).
    bool prepare(const Globals &g);
    // Opens the link and checks that a controller answers. False when it
    // failed (reported under the given command name).
    bool open(std::string_view command);
    // Opens the link without waiting behind a controller busy with a move
    // (for the reset that stops it). False when the port did not open.
    bool open_without_waiting(std::string_view command);
    bool is_open() const { return opened_; }
    void close();

    Output &out() { return out_; }
    const Globals &globals() const { return globals_; }
    Reports &reports();
    // Where the port's device is (path or URL), for messages.
    std::string device() const;
    // The embedded simulator's terminal while one runs, else empty.
    std::string sim_device() const;
    // Simulated seconds per real second of controller work: 1 for a real
    // controller, the time scale for the embedded simulator (0: instant).
    double time_factor() const;

    // Reports ier under the command name when it is nonzero; true when 0.
    bool check(int32_t ier, std::string_view command);
    // Reports a failure the tool itself found (no error value).
    void fail(std::string_view command, const std::string &text);

    // True once SIGINT, SIGTERM or SIGHUP has come.
    bool interrupted() const;
    // Reports the interruption, when nothing was moving.
    void report_interrupt(std::string_view command);
    // After an interruption of work that moves: resets the controller
    // unless the library already did, reads where the circles (and, with
    // stage, the stage) stopped and reports the interruption with them.
    void report_stop(std::string_view command, bool reset_done, bool stage = false);

    // The controller is expected to answer from now on: after a second
    // without an answer the tool says it is waiting.
    void start_quiet();
    // Runs fn(progress) with live progress lines shown while the library
    // waits.
    template <class F>
    auto with_progress(std::vector<ProgressItem> items, double seconds, F &&fn) {
        Progress p(out_, std::move(items), seconds);
        struct Done {
            Session *s;
            ~Done() {
                s->progress_ = nullptr;
                s->start_quiet();
            }
        } done{this};
        progress_ = &p;
        return fn(p);
    }
    // Called from the library's interrupt callback while it waits.
    void on_library_wait();

    // Seconds since the session began (or since restart_clock()).
    double elapsed() const;
    void restart_clock();

    // The exit status of the run.
    int exit_status(bool ok) const;

  private:
    void record(const Failure &f, std::string_view command);
    double quiet_for() const;

    Output &out_;
    Globals globals_;
    std::unique_ptr<Simulation> sim_;
    bool opened_ = false;
    const char *first_kind_ = nullptr;
    Progress *progress_ = nullptr;
    double quiet_since_ = 0;
    bool waiting_said_ = false;
};

// Installs the handlers of SIGINT, SIGTERM and SIGHUP that drive the
// library's interrupt protocol, and ignores SIGPIPE (a closed output must
// not end the tool while the controller moves).
void install_signal_handlers();

}  // namespace gonioctl::cli
