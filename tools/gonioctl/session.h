// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool's side of the host protocol: the library's settings (port,
// device, trace level, stage) from the command line and the instrument
// configuration, the embedded simulator, the nine callbacks, signals and the
// interrupt protocol, opening and closing the link, waiting for the
// controller (and for a move another run started), serving the other runs
// of the user while this one holds the port (holder.h), and how failures
// are reported and end the run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config.h"
#include "holder.h"
#include "output.h"
#include "progress.h"
#include "records.h"
#include "waits.h"

namespace gonioctl::cli {

struct Globals {
    int port = 0;             // COM1..COM4; 0: the configuration's, else 1
    std::string device;       // device or URL of that port
    int type = 0;             // goniometer type 2..4; 0: the configuration's, else the library's
    int trace = -1;           // trace level; -1 leaves the library's setting alone
    bool sim = false;         // run against an embedded simulator
    double time_scale = 5.0;  // simulator: simulated seconds per real second (0 = instant)
    bool stage = false;       // declare a motorized distance stage
    bool json = false;
    std::string config;       // --config FILE: in place of the user's file
};

// Exit statuses of the tool.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;    // failed for another reason
constexpr int kExitUsage = 2;      // wrong command line or configuration file
constexpr int kExitNoAnswer = 3;   // no controller answers
constexpr int kExitRefused = 4;    // refused before anything was sent
constexpr int kExitLink = 5;       // link or operating-system error
constexpr int kExitController = 6; // the controller refused after part of the work was done
// Interrupted: 128 + the signal (130 Ctrl-C, 129 SIGHUP, 143 SIGTERM).

// Kinds of failure, as the JSON documents name them.
inline constexpr const char *kKindUsage = "usage";
inline constexpr const char *kKindConfig = "config";
inline constexpr const char *kKindRefused = "refused";
inline constexpr const char *kKindControllerRefused = "controller_refused";
inline constexpr const char *kKindNoAnswer = "no_answer";
inline constexpr const char *kKindLink = "link";
inline constexpr const char *kKindInterrupted = "interrupted";
inline constexpr const char *kKindFailure = "failure";

// What the library's callbacks have reported.
struct Reports {
    float angles[4] = {0, 0, 0, 0};
    int angle_reports = 0;
    int32_t motion_mask = 0;
    int32_t shutter = -1;     // last shutter_cb value; -1 before any
    int32_t attenuator = -1;  // last attenuator_cb value; -1 before any
};

// The library's text of any status value.
std::string error_text(int32_t value);
// The kind of failure a status value stands for (the library's kinds).
const char *failure_kind(int32_t value);

// Names of the circles, 1..4, and of the stage, 5, as the library gives
// them ("" for another number).
const char *circle_name(int circle);

class Simulation;  // the embedded simulator, when built in

class Session {
  public:
    explicit Session(Output &out);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Reads the instrument configuration, starts the simulator when asked,
    // gives the library its settings (port, device, type, stage, trace
    // level, the configured limits, stored and not sent) and registers the
    // callbacks. Must come before any other library call. False when it
    // failed (reported).
    bool prepare(const Globals &g, bool read_config = true);
    // Opens the link and checks that a controller answers (the open's own
    // probe shows it). False when it failed (reported under the given
    // command name): no device set, the port held by another run (named,
    // with what it does) or program, no answer. A move recorded by another
    // run is waited for, and said so. From the open on, this run answers
    // the others of the user (holder.h).
    bool open(std::string_view command, bool quiet_when_busy = false);
    // Opens the link without waiting behind a controller busy with a move
    // (for the reset that stops it). False when the port did not open.
    bool open_without_waiting(std::string_view command);
    bool is_open() const { return opened_; }
    void close();

    // False, reported, when no device is set for the port (no --device,
    // GONIOCTL_COMn or configuration): the library's own default is a
    // guess the tool does not make.
    bool device_set(std::string_view command);
    // The run of this user that holds the port, when one does: what it
    // answers to a status request (timeout in seconds).
    HolderReply other_holder(double timeout = 2.0);
    // One line naming the run that holds the port and what it does.
    static std::string holder_text(const HolderReply &r);

    Output &out() { return out_; }
    const Globals &globals() const { return globals_; }
    // The global options as given (globals() has them resolved).
    const Globals &given() const { return given_; }
    const Config &config() const { return config_; }
    Reports &reports();
    // The port's device (path or URL), for messages and records.
    std::string device() const;
    // The embedded simulator's terminal while one runs, else empty.
    std::string sim_device() const;
    // Simulated seconds per real second of controller work: 1 for a real
    // controller, the time scale for the embedded simulator (0: instant).
    double time_factor() const;
    // Drive speeds (degrees per second) of the four circles and the homing
    // speed: the configuration's, else the defaults.
    float default_speed(int index) const;

    // Reads the angles (gcreada): false, reported, when it failed.
    bool read_angles(float *angles, std::string_view command);
    // Before a drive or homing: the library decides from an angle read
    // whether the angles need confirming; reads them once after the open
    // when it has not yet. False, reported, when the read failed.
    bool settle_need_update(std::string_view command);

    // Reports ier under the command name when it is nonzero; true when 0.
    // A failure that came with a signal or a stop request is reported as
    // the interruption.
    bool check(int32_t ier, std::string_view command);
    // Reports a failure the tool itself found (no error value), of a kind.
    void fail(std::string_view command, const std::string &text, const char *kind = kKindFailure,
              Json extra = {});
    // Reports a failure with its status value (kind and text the library's)
    // and what the tool found out about it.
    void fail_value(std::string_view command, int32_t ier, const std::string &what, Json extra = {});

    // True once SIGINT, SIGTERM or SIGHUP has come, or another run asked
    // this one to stop the motion.
    bool interrupted() const;
    // The first signal, 0 before any (also after a stop request alone).
    int signal_number() const;
    // Another run asked for the port (answered by a watch, which leaves it).
    bool port_wanted() const { return holder_.port_wanted(); }
    // Another run asked this one to stop the motion.
    bool stop_requested() const { return stop_requested_; }
    // ... and the stop has not been carried out yet.
    bool stop_pending() const { return stop_requested_ && !stop_reported_; }
    // Reports the interruption, with its signal; after a stop request, or in
    // a command that moves, it stops the motion first (report_stop).
    void report_interrupt(std::string_view command, Json extra = {});
    // Whether the command running moves the circles (Command::moves).
    void set_command_moves(bool moves) { command_moves_ = moves; }
    // After an interruption of work that moves: resets the controller
    // unless the library already did, reads where the circles (and, with
    // stage, the stage) stopped and reports the interruption with them;
    // answers the runs that asked for the stop.
    void report_stop(std::string_view command, bool reset_done, bool stage = false);
    // Reads the angles with the interrupt state held at 0 (after an
    // interruption). False when the read failed.
    bool read_angles_held(float *angles);
    // Closes the shutter, also after an interruption. False when it failed.
    bool close_shutter();

    // The controller is expected to answer from now on: after a second
    // without an answer the tool says why it waits.
    void start_quiet();
    // Runs fn(progress) with live progress lines shown while the library
    // waits.
    template <class F>
    auto with_progress(std::vector<ProgressItem> items, double seconds, F &&fn, double already = 0) {
        Progress p(out_, std::move(items), seconds, already);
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
    // Called from the library's angle callback: what the other runs are
    // told this one last read.
    void note_callback_angles(const float *angles);
    // Waits up to seconds, answering the other runs meanwhile; ends early on
    // an interruption.
    void pause(double seconds);
    // Waits until fd has input (true), answering the other runs meanwhile;
    // false on an interruption.
    bool wait_for_input(int fd);

    // What the other runs are told that this one does: its command and a
    // line of what it does now; a move under way (the progress they show)
    // and whether a command that moves runs.
    void set_activity(std::string_view command, const std::string &what);
    void set_move(const MoveRecord &m, bool motion = true);
    void clear_move(bool motion_over = true);
    void set_motion(bool motion);
    // The last angle record the library read, for the other runs; the
    // shutter and attenuator as the controller reported them (gcx_read_status).
    void note_read();
    void note_shutter(bool shutter, bool attenuator);

    // Seconds since the session began (or since restart_clock()).
    double elapsed() const;
    void restart_clock();

    // The tool's records in the user's runtime folder.
    Records &records() { return records_; }
    // The move recorded for this device that is still under way, if any.
    std::optional<MoveRecord> recorded_move();
    // Records that a move was started and not waited for. False when it
    // could not be recorded (records().problem() says why).
    bool note_move(const MoveRecord &m);

    // Ctrl-C was the way to end the command (watch): no interruption. A stop
    // request of another run stays.
    void forgive_interrupt();

    // The exit status of the run.
    int exit_status(bool ok) const;

  private:
    void record(const Failure &f, std::string_view command);
    double quiet_for() const;
    bool apply_config();
    std::string busy_text() const;
    void serve_others();
    // Reports an interruption of the open; false.
    bool open_interrupted(std::string_view command);
    void listen_for_others(std::string_view command);
    void report_interruption(std::string_view command, Json extra);
    void answer_stop_requests(int32_t reset_ier, const float *angles);
    std::string access_text();

    Output &out_;
    Globals globals_, given_;
    Config config_;
    Records records_;
    PortHolder holder_;
    std::unique_ptr<Simulation> sim_;
    bool opened_ = false;
    const char *first_kind_ = nullptr;
    Progress *progress_ = nullptr;
    double quiet_since_ = 0;
    double last_wait_call_ = -1;
    bool waiting_said_ = false;
    int reads_at_open_ = 0;
    bool stop_requested_ = false;
    long stop_from_ = 0;
    bool stop_reported_ = false;
    bool command_moves_ = false;
    std::optional<MoveRecord> busy_with_;  // the recorded move being waited for
};

// Installs the handlers of SIGINT, SIGTERM and SIGHUP that drive the
// library's interrupt protocol, and ignores SIGPIPE (a closed output must
// not end the tool while the controller moves).
void install_signal_handlers();
// The name of a signal ("SIGINT").
const char *signal_name(int sig);

}  // namespace gonioctl::cli
