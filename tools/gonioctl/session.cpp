// SPDX-License-Identifier: LGPL-2.1-or-later
#include "session.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "gonioctl.h"

#if GONIOCTL_TOOL_WITH_SIM
#include "goniosim/simulator.h"
#endif

namespace gonioctl::cli {

namespace {

// The host's interrupt state of the library's interrupt protocol: set by a
// signal, answered by interrupt_cb, changed by set_interrupt_cb.
volatile std::sig_atomic_t g_interrupt_state = 0;
// Signals seen, and the first of them; the third ends the process at once,
// in case a controller never lets a wait end.
volatile std::sig_atomic_t g_signal_count = 0;
volatile std::sig_atomic_t g_first_signal = 0;

using Clock = std::chrono::steady_clock;
Clock::time_point g_start = Clock::now();
// While the link opens for a stop: the moment from which every wait of the
// open's handshake ends at once.
Clock::time_point g_cut_waits_from = Clock::time_point::max();

Session *g_session = nullptr;
Reports g_reports;

// A busy controller answers the open's handshake only when its move is
// over. For a stop the handshake gets this long, enough for an idle
// controller (48 bytes at 9600 baud take 50 ms), then its waits are cut
// short.
constexpr double kStopHandshakeSeconds = 0.25;
// Silence after which the tool says that it is waiting.
constexpr double kWaitNoticeSeconds = 1.0;
// A run that holds the port without moving gets this long to leave it.
constexpr double kHolderLeavesSeconds = 3.0;
// The library asks the interrupt callback every 10 ms while one call waits:
// a longer gap means that a new wait began, and the silence is counted
// afresh.
constexpr double kNewWaitGap = 0.1;

double since_start() {
    return std::chrono::duration<double>(Clock::now() - g_start).count();
}

extern "C" void on_signal(int sig) {
    g_interrupt_state = 1;
    if (g_first_signal == 0) g_first_signal = sig;
    if (g_signal_count < 1000) g_signal_count = g_signal_count + 1;
    if (g_signal_count >= 3) {
        static const char msg[] = "\ngonioctl: interrupted three times, giving up\n";
        ssize_t n = write(STDERR_FILENO, msg, sizeof msg - 1);
        (void)n;
        _exit(128 + g_first_signal);
    }
}

extern "C" void cb_angles(const float *a) {
    if (!a) return;
    for (int i = 0; i < 4; ++i) g_reports.angles[i] = a[i];
    ++g_reports.angle_reports;
    if (g_session) g_session->note_callback_angles(a);
}

extern "C" void cb_motion(const int32_t *mask) {
    if (mask) g_reports.motion_mask = *mask;
}

extern "C" void cb_shutter(const int32_t *state) {
    if (state) g_reports.shutter = *state;
}

extern "C" void cb_attenuator(const int32_t *state) {
    if (state) g_reports.attenuator = *state;
}

extern "C" int32_t cb_interrupt(void) {
    if (g_session) g_session->on_library_wait();
    return g_interrupt_state || Clock::now() >= g_cut_waits_from ? 1 : 0;
}

extern "C" void cb_set_interrupt(const int32_t *state) {
    if (state) g_interrupt_state = *state ? 1 : 0;
}

extern "C" void cb_trace(const char *text, int32_t len) {
    if (!text || len <= 0 || !g_session) return;
    std::string_view t(text, static_cast<size_t>(len));
    if (auto nul = t.find('\0'); nul != std::string_view::npos) t = t.substr(0, nul);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\r' || t.back() == '\n'))
        t.remove_suffix(1);
    if (t.empty()) return;
    // Command and reply lines: the library writes them to standard output
    // itself at the same trace levels, so they are not repeated here.
    if (t.front() == '>' || t.front() == '<') return;
    g_session->out().warn("controller: " + std::string(t));
}

// Holds the host's interrupt state at 0 for the tool's own reset and angle
// read after an interruption, as the library does around its reset, and
// puts it back afterwards.
class InterruptHeld {
  public:
    InterruptHeld() : saved_(g_interrupt_state) { g_interrupt_state = 0; }
    ~InterruptHeld() { g_interrupt_state = saved_; }

  private:
    std::sig_atomic_t saved_;
};

}  // namespace

const char *circle_name(int circle) {
    // The library's names, by axis number (GC_CIRCLE_2THETA .. GC_AXIS_STAGE).
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (int c = 0; c <= GC_AXIS_STAGE; ++c) {
            char name[32] = "";
            gcx_circle_name(c, name, sizeof name);
            n.emplace_back(name);
        }
        return n;
    }();
    return circle >= 0 && circle <= GC_AXIS_STAGE ? names[static_cast<size_t>(circle)].c_str() : "";
}

std::string error_text(int32_t value) {
    char text[256];
    const int32_t n = gcx_status_text(value, text, sizeof text);
    if (n < static_cast<int32_t>(sizeof text)) return text;
    std::string big(static_cast<size_t>(n) + 1, '\0');
    gcx_status_text(value, big.data(), n + 1);
    big.resize(static_cast<size_t>(n));
    return big;
}

const char *failure_kind(int32_t value) {
    switch (gcx_status_kind(value)) {
        case GCX_KIND_OK:
            return nullptr;
        case GCX_KIND_REFUSED:
            // Refusals that come back from the controller (or the generator)
            // after the command went out: something may have changed.
            switch (value) {
                case GC_ERR_BEYOND_LIMITS:
                case GC_ERR_GEN_ILLEGAL:
                case GC_ERR_GEN_LOCAL_MODE:
                case GC_ERR_GEN_OFF:
                case GC_ERR_GEN_POWER_LIMIT:
                    return kKindControllerRefused;
                default:
                    return kKindRefused;
            }
        case GCX_KIND_NO_ANSWER:
            return kKindNoAnswer;
        case GCX_KIND_LINK:
            return kKindLink;
        case GCX_KIND_INTERRUPTED:
            return kKindInterrupted;
        default:
            return kKindFailure;
    }
}

const char *signal_name(int sig) {
    switch (sig) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal";
    }
}

// ---- Embedded simulator ----------------------------------------------------

#if GONIOCTL_TOOL_WITH_SIM
class Simulation {
  public:
    explicit Simulation(const Globals &g) {
        goniosim::Options o;
        o.gonio_type = gcget_goniometer();  // the type the command line or configuration chose
        o.time_scale = g.time_scale;
        sim_ = std::make_unique<goniosim::Simulator>(o);
    }
    bool start() { return sim_->start(); }
    std::string device() const { return sim_->slave_path(); }

  private:
    std::unique_ptr<goniosim::Simulator> sim_;
};
#else
class Simulation {
  public:
    explicit Simulation(const Globals &) {}
    bool start() {
        errno = ENOSYS;
        return false;
    }
    std::string device() const { return {}; }
};
#endif


// ---- Session ---------------------------------------------------------------

namespace {

// The tool's own default drive speeds (degrees per second); the homing
// speed is the library's default for clients.
constexpr float kDefaultSpeeds[5] = {5.0f, 5.0f, 5.0f, 5.0f,
                                     static_cast<float>(GCX_HOMING_SPEED_DEFAULT)};

bool env_set(const char *a, const char *b) {
    for (const char *name : {a, b}) {
        const char *v = std::getenv(name);
        if (v && std::string(v).find_first_not_of(" \t") != std::string::npos) return true;
    }
    return false;
}

std::string wall_text(double wall) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", wall);
    return buf;
}

}  // namespace

Session::Session(Output &out) : out_(out) {
    g_session = this;
    g_reports = Reports{};
}

Session::~Session() {
    close();
    if (g_session == this) g_session = nullptr;
}

Reports &Session::reports() {
    return g_reports;
}

bool Session::prepare(const Globals &g, bool read_config) {
    globals_ = given_ = g;
    if (read_config) {
        ConfigError e;
        if (!load_config(g.config, config_, e)) {
            Json extra;
            extra.str("file", e.file);
            if (e.line > 0) extra.integer("line", e.line);
            if (!e.key.empty()) extra.str("key", e.key);
            fail("config", "configuration file " + e.message() + "; nothing was sent", kKindConfig,
                 extra);
            return false;
        }
    }
    if (g.trace >= 0) gcx_set_trace_level(g.trace);
    globals_.port = g.port ? g.port : config_.port.value.value_or(1);
    int32_t ier = 0;
    gcsetport(globals_.port, &ier);
    if (!apply_config()) return false;
    if (g.sim) {
        sim_ = std::make_unique<Simulation>(g);
        if (!sim_->start()) {
            const int err = errno;
            fail("sim", std::string("cannot start the simulator: ") +
                            (err == ENOSYS ? "not built into this gonioctl" : std::strerror(err)));
            sim_.reset();
            return false;
        }
        gcx_set_device(globals_.port, sim_->device().c_str(), &ier);
    } else if (!g.device.empty()) {
        // Passed on unchanged: a device path or a network URL.
        gcx_set_device(globals_.port, g.device.c_str(), &ier);
        if (ier != 0) {
            fail("device", "--device " + g.device + ": " + error_text(ier), kKindUsage);
            return false;
        }
    }
    gc_callbacks(cb_angles, cb_motion, cb_shutter, cb_attenuator, nullptr, cb_interrupt, nullptr,
                 cb_set_interrupt, cb_trace);
    restart_clock();
    return true;
}

// The configuration's settings, each where neither the command line nor the
// environment decides it: the library keeps its own setting where the files
// say nothing.
bool Session::apply_config() {
    const Globals &g = globals_;
    if (g.stage)
        gcx_set_stage(1);
    else if (config_.stage.value && !env_set("VESK_STAGE", "VESK$STAGE"))
        gcx_set_stage(*config_.stage.value ? 1 : 0);
    const int type = g.type ? g.type : config_.type.value.value_or(0);
    if (type) {
        const int32_t t = type;
        gcset_goniometer(&t);
    }
    if (config_.device.value && !g.sim && g.device.empty()) {
        char dev[8];
        int32_t source = 0, ier = 0;
        gcx_get_device(globals_.port, dev, sizeof dev, &source, &ier);
        if (source != GCX_DEVICE_ENVIRONMENT) {
            gcx_set_device(globals_.port, config_.device.value->c_str(), &ier);
            if (ier != 0) {
                fail("config",
                     "configuration file " + config_.device.origin.text() + ": link.device: " +
                         error_text(ier) + "; nothing was sent",
                     kKindConfig);
                return false;
            }
        }
    }
    // Limits from the files are stored before the link opens: the
    // controller already has them, so they are not sent.
    bool any = false;
    for (const auto &l : config_.limits) any = any || l.value.has_value();
    if (any) {
        float low[5], high[5];
        gcgetlimits(low, high);
        for (int i = 0; i < 5; ++i) {
            if (!config_.limits[i].value) continue;
            low[i] = static_cast<float>((*config_.limits[i].value)[0]);
            high[i] = static_cast<float>((*config_.limits[i].value)[1]);
        }
        gcsetlimits(low, high);
    }
    return true;
}

float Session::default_speed(int index) const {
    if (index < 0 || index > 4) return kDefaultSpeeds[0];
    const auto &s = config_.speeds[index].value;
    return s ? static_cast<float>(*s) : kDefaultSpeeds[index];
}

std::string Session::device() const {
    char buf[1024];
    int32_t source = 0, ier = 0;
    const int32_t n = gcx_get_device(0, buf, sizeof buf, &source, &ier);
    if (ier != 0 || n >= static_cast<int32_t>(sizeof buf)) return {};
    return buf;
}

std::string Session::sim_device() const {
    return sim_ ? sim_->device() : std::string();
}

double Session::time_factor() const {
    return sim_ ? globals_.time_scale : 1.0;
}

std::optional<MoveRecord> Session::recorded_move() {
    auto m = records_.move(device());
    if (m && !m->trusted(wall_now())) return std::nullopt;
    return m;
}

std::string Session::busy_text() const {
    const MoveRecord &m = *busy_with_;
    const double left = m.left(wall_now());
    std::string t = "the controller on " + device() + " is busy with the " + m.what +
                    " started by run " + std::to_string(m.run) + " at " + local_time(m.started, "%H:%M:%S") +
                    " (" + m.summary + format(", about %.1f s in all", m.seconds);
    t += left > 0 ? format(", %.1f s left)", left) : format(", due %.1f s ago)", -left);
    return t + "; waiting for it ('gonioctl wait' follows it, 'gonioctl stop' stops it, Ctrl-C "
               "stops waiting)";
}

bool Session::device_set(std::string_view command) {
    char dev[8];
    int32_t source = 0, ier = 0;
    gcx_get_device(globals_.port, dev, sizeof dev, &source, &ier);
    if (source != GCX_DEVICE_DEFAULT) return true;
    const std::string n = std::to_string(globals_.port);
    const std::string file = config_.file_in_force().empty() ? "the configuration file"
                                                             : config_.file_in_force();
    fail(command,
         "no device is set for COM" + n + ": give --device DEVICE, set GONIOCTL_COM" + n +
             ", or set device under [link] in " + file + " (a path such as /dev/ttyUSB0, "
             "socket://HOST:PORT or rfc2217://HOST:PORT); nothing was sent",
         kKindUsage);
    return false;
}

HolderReply Session::other_holder(double timeout) {
    const std::string path = records_.holder_socket(device());
    if (path.empty()) return {};
    return ask_holder_status(path, timeout);
}

std::string Session::holder_text(const HolderReply &r) {
    const std::string run = "run " + std::to_string(r.run);
    if (r.state != HolderReply::State::Answered)
        return run + ", which does not answer (Ctrl-C in its terminal, or 'kill -INT " +
               std::to_string(r.run) + "', interrupts it)";
    std::string t = run + " (gonioctl " + field_text(r.fields, "command");
    const std::string what = field_text(r.fields, "activity");
    if (!what.empty()) t += ": " + what;
    if (r.fields.count("move.started")) {
        const MoveRecord m = move_from_fields(r.fields, "move.");
        const double left = m.left(wall_now());
        t += left > 0 ? format(", %.1f s left", left) : format(", due %.1f s ago", -left);
    }
    return t + ")";
}

std::string Session::access_text() {
    const HolderReply r = other_holder();
    if (r.state != HolderReply::State::None)
        return "the port is held by " + holder_text(r) +
               "; 'gonioctl wait' follows its move, 'gonioctl stop' stops it";
    const std::string dev = device();
    if (!dev.empty() && dev[0] == '/' && ::access(dev.c_str(), R_OK | W_OK) != 0 && errno == EACCES)
        return "no permission to use " + dev + " (Debian: the dialout group)";
    return dev + " is in use by another program (no gonioctl run of yours holds it)";
}

void Session::listen_for_others(std::string_view command) {
    set_activity(command, "");
    // A watch leaves the port to a run that asks for it and watches on
    // from what that run answers.
    holder_.status()["yields"] = command == "watch" ? "1" : "0";
    const std::string path = records_.holder_socket(device());
    std::string why = records_.problem();
    if (!path.empty() && holder_.listen(path, why)) return;
    // Nothing is lost but the others' view of this run; the user is told
    // where a stop has to come from.
    out_.warn("other runs cannot reach this one (" + why +
              "): 'gonioctl stop' elsewhere cannot stop its motion, Ctrl-C here can");
}

bool Session::open(std::string_view command, bool quiet_when_busy) {
    if (opened_) return true;
    if (!device_set(command)) return false;
    busy_with_ = recorded_move();
    // Another run of this user holds the port. One that does not move
    // leaves it soon (a short command) or when asked (a watch); otherwise,
    // say which run holds it and what it does, instead of trying a port
    // that is not free.
    HolderReply r = other_holder();
    if (r.state == HolderReply::State::Answered && field_text(r.fields, "motion") != "1") {
        if (field_text(r.fields, "yields") == "1") ask_holder_to_yield(records_.holder_socket(device()));
        const double until = since_start() + scaled(kHolderLeavesSeconds);
        while (r.state == HolderReply::State::Answered && field_text(r.fields, "motion") != "1" &&
               since_start() < until && !interrupted()) {
            pause(0.02);
            r = other_holder();
        }
    }
    if (interrupted()) return open_interrupted(command);
    if (r.state != HolderReply::State::None) {
        Json extra;
        extra.integer("holder_run", r.run).str("holder_command", field_text(r.fields, "command"));
        fail(command,
             "the port (COM" + std::to_string(globals_.port) + " on " + device() +
                 ") is held by " + holder_text(r) +
                 "; 'gonioctl wait' follows its move, 'gonioctl stop' stops it",
             kKindLink, extra);
        return false;
    }
    if (busy_with_ && !quiet_when_busy) out_.notice(busy_text());
    // Served from before the open on: a run that waits behind a busy
    // controller in the open is the one to ask for a stop.
    listen_for_others(command);
    if (busy_with_) {
        // What the others see of it meanwhile: the move it waits behind.
        set_activity(command, "waiting for the " + busy_with_->what + " of run " +
                                  std::to_string(busy_with_->run) + ": " + busy_with_->summary);
        set_move(*busy_with_);
    }
    start_quiet();
    waiting_said_ = busy_with_.has_value();
    reads_at_open_ = g_reports.angle_reports;
    int32_t ier = 0;
    gcopen(&ier);
    if (ier != 0) {
        holder_.close();
        if (interrupted()) return open_interrupted(command);
        if (ier == GC_OS_ACCESS_DENIED) {
            Failure f{failure_kind(ier), ier, error_text(ier) + ": " + access_text(), {}};
            f.extra.str("device", device());
            record(f, command);
            return false;
        }
        check(ier, command);
        return false;
    }
    opened_ = true;
    // The open's probe is an angle request: its answer shows that a
    // controller answers. A controller that echoed the probe, or is busy
    // behind a recorded move, is asked once more (behind the move until it
    // is over).
    float angles[4];
    bool answered = gcx_last_angles(angles, nullptr, nullptr) == 1;
    while (!answered && !interrupted()) {
        gcreada(angles, &ier);
        answered = ier == 0;
        if (ier != GC_ERR_TIMEOUT || !busy_with_ || !busy_with_->trusted(wall_now())) break;
    }
    if (busy_with_) {
        clear_move();
        set_activity(command, "");
    }
    if (interrupted()) {
        open_interrupted(command);
        close();
        return false;
    }
    busy_with_.reset();
    if (!answered) {
        check(ier, command);
        close();
        return false;
    }
    note_read();
    // The controller answers: no move of an earlier run is still going.
    records_.drop_move(device());
    return true;
}

bool Session::open_interrupted(std::string_view command) {
    // Nothing of this run moves yet: Ctrl-C stops its waiting only (a stop
    // request of another run stops the motion).
    const bool moves = command_moves_;
    command_moves_ = false;
    report_interrupt(command);
    command_moves_ = moves;
    if (busy_with_ && !stop_requested_)
        out_.notice("stopped waiting; the " + busy_with_->what + " of run " +
                    std::to_string(busy_with_->run) + " goes on: 'gonioctl stop' stops it");
    busy_with_.reset();
    return false;
}

bool Session::open_without_waiting(std::string_view command) {
    if (opened_) return true;
    if (!device_set(command)) return false;
    start_quiet();
    int32_t ier = 0;
    // Behind a recorded move under way the controller will not answer the
    // handshake at all: it is not waited for.
    const auto m = recorded_move();
    const double handshake = m && m->left(wall_now()) > 0 ? 0.0 : kStopHandshakeSeconds;
    g_cut_waits_from = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(handshake));
    gcopen(&ier);
    g_cut_waits_from = Clock::time_point::max();
    if (ier == GC_OS_ACCESS_DENIED) {
        Failure f{failure_kind(ier), ier, error_text(ier) + ": " + access_text(), {}};
        f.extra.str("device", device());
        record(f, command);
        return false;
    }
    if (!check(ier, command)) return false;
    opened_ = true;
    return true;
}

bool Session::note_move(const MoveRecord &m) {
    return records_.save_move(m);
}

void Session::close() {
    if (opened_ && holder_.stop_waiting() && !stop_reported_) {
        // A stop came as this run ended: it is carried out all the same.
        out_.notice("run " + std::to_string(holder_.stop_requester()) +
                    " asked for a stop: resetting the controller");
        float a[4];
        int32_t ier = 0;
        {
            InterruptHeld held;
            gcreset(&ier);
        }
        const bool read = ier == 0 && read_angles_held(a);
        answer_stop_requests(ier, read ? a : nullptr);
    }
    // Whoever still waits opens the port itself once this run has left it.
    holder_.answer_stops({{"result", "gone"}});
    holder_.close();
    if (!opened_) return;
    int32_t ier = 0;
    gcclose(&ier);
    opened_ = false;
}

bool Session::read_angles(float *angles, std::string_view command) {
    int32_t ier = 0;
    gcreada(angles, &ier);
    if (!check(ier, command)) return false;
    note_read();
    return true;
}

bool Session::settle_need_update(std::string_view command) {
    int32_t need = 0;
    gc_needupdate(&need);
    if (!need || g_reports.angle_reports != reads_at_open_) return true;
    float a[4];
    return read_angles(a, command);
}

void Session::record(const Failure &f, std::string_view command) {
    if (!first_kind_) first_kind_ = f.kind;
    out_.error(command, f);
}

bool Session::check(int32_t ier, std::string_view command) {
    if (ier == 0) return true;
    // A wait cut short by a signal ends with whatever had arrived: the
    // signal is the reason, whatever the value says.
    if (interrupted()) {
        report_interrupt(command);
        return false;
    }
    Failure f{failure_kind(ier), ier, error_text(ier), {}};
    const std::string_view kind = f.kind;
    if (kind == kKindNoAnswer) {
        const double waited = quiet_for();
        f.text += format(" (no answer from the controller on %s after %.1f s)", device().c_str(),
                         waited);
        f.extra.str("device", device()).num("waited_s", waited);
    } else if (kind == kKindLink) {
        f.text += " (COM" + std::to_string(globals_.port) + " on " + device() + ")";
        f.extra.str("device", device());
    }
    record(f, command);
    return false;
}

void Session::fail(std::string_view command, const std::string &text, const char *kind,
                   Json extra) {
    record(Failure{kind, 0, text, std::move(extra)}, command);
}

void Session::fail_value(std::string_view command, int32_t ier, const std::string &what,
                         Json extra) {
    record(Failure{failure_kind(ier), ier, what + ": " + error_text(ier), std::move(extra)}, command);
}

bool Session::interrupted() const {
    return g_signal_count > 0 || stop_requested_;
}

int Session::signal_number() const {
    return g_first_signal;
}

void Session::report_interruption(std::string_view command, Json extra) {
    const int sig = g_first_signal ? g_first_signal : SIGINT;
    std::string why;
    if (g_first_signal || !stop_requested_) {
        why = signal_name(sig);
        extra.str("signal", signal_name(sig));
    } else {
        why = "stopped by 'gonioctl stop' of run " + std::to_string(stop_from_);
        extra.null("signal");
    }
    if (stop_requested_) extra.integer("stopped_by", stop_from_);
    Failure f{kKindInterrupted, GC_ERR_INTERRUPTED,
              error_text(GC_ERR_INTERRUPTED) + " (" + why + ")", std::move(extra)};
    first_kind_ = kKindInterrupted;
    out_.error(command, f);
}

void Session::report_interrupt(std::string_view command, Json extra) {
    // Another run asked for a stop, or a command that moves was interrupted
    // (between two exchanges as well as in one): the motion is stopped
    // before anything is reported.
    if ((stop_requested_ || command_moves_) && !stop_reported_ && opened_) {
        report_stop(command, false);
        return;
    }
    report_interruption(command, std::move(extra));
}

bool Session::read_angles_held(float *angles) {
    InterruptHeld held;
    int32_t ier = 0;
    gcreada(angles, &ier);
    return ier == 0;
}

bool Session::close_shutter() {
    InterruptHeld held;
    int32_t ier = 0;
    gcshutter(0, &ier);
    return ier == 0;
}

void Session::answer_stop_requests(int32_t reset_ier, const float *angles) {
    Fields result{{"result", reset_ier == 0 ? "stopped" : "failed"},
                  {"command", field_text(holder_.status(), "command")}};
    if (angles) result["angles"] = numbers_text(angles, 4);
    if (reset_ier != 0) result["value"] = std::to_string(reset_ier);
    holder_.answer_stops(result);
    stop_reported_ = true;
}

void Session::report_stop(std::string_view command, bool reset_done, bool stage) {
    int32_t reset_ier = 0, angles_ier = 0, stage_ier = 0;
    float a[4] = {0, 0, 0, 0};
    float distance = 0;
    {
        InterruptHeld held;
        if (!reset_done) gcreset(&reset_ier);
        gcreada(a, &angles_ier);
        if (stage) gcgetdistance(&distance, &stage_ier);
    }
    if (angles_ier == 0) note_read();
    clear_move();
    holder_.status()["outcome"] = "stopped";
    // Whoever asked for the stop learns how it went first.
    serve_others();
    answer_stop_requests(reset_ier, angles_ier == 0 ? a : nullptr);
    Json extra;
    if (angles_ier == 0) extra.object("angles_deg", angles_json(a));
    if (stage && stage_ier == 0) extra.num("distance", distance);
    report_interruption(command, extra);
    if (reset_ier != 0) out_.warn("the reset after the interruption failed: " + error_text(reset_ier));
    if (angles_ier == 0)
        out_.notice("stopped at " + angles_text(a));
    else
        out_.notice("the circles stopped where they were; the angles could not be read: " +
                    error_text(angles_ier));
    if (stage && stage_ier == 0) out_.notice(format("stage stopped at %.3f", distance));
}

void Session::serve_others() {
    const bool was_interrupted = interrupted();
    if (!holder_.serve() || stop_requested_) return;
    stop_requested_ = true;
    stop_from_ = holder_.stop_requester();
    // An interruption already under way stops the motion anyway; its own
    // reset must not be cut short.
    if (!was_interrupted) g_interrupt_state = 1;
}

void Session::set_activity(std::string_view command, const std::string &what) {
    Fields &f = holder_.status();
    f["command"] = std::string(command);
    f["activity"] = what;
}

void Session::set_move(const MoveRecord &m, bool motion) {
    Fields &f = holder_.status();
    f.erase("outcome");
    for (auto it = f.begin(); it != f.end();)
        it = it->first.rfind("move.", 0) == 0 ? f.erase(it) : std::next(it);
    for (const auto &[k, v] : move_fields(m, "move.")) f[k] = v;
    f["motion"] = motion ? "1" : "0";
}

void Session::clear_move(bool motion_over) {
    Fields &f = holder_.status();
    for (auto it = f.begin(); it != f.end();)
        it = it->first.rfind("move.", 0) == 0 ? f.erase(it) : std::next(it);
    if (motion_over) f["motion"] = "0";
}

void Session::set_motion(bool motion) {
    holder_.status()["motion"] = motion ? "1" : "0";
}

void Session::note_callback_angles(const float *angles) {
    Fields &f = holder_.status();
    f["angles"] = numbers_text(angles, 4);
    f["angles_at"] = wall_text(wall_now());
}

void Session::note_read() {
    float a[4];
    double age = 0;
    if (gcx_last_angles(a, nullptr, &age) != 1) return;
    Fields &f = holder_.status();
    f["angles"] = numbers_text(a, 4);
    f["angles_at"] = wall_text(wall_now() - age);
}

void Session::note_shutter(bool shutter, bool attenuator) {
    Fields &f = holder_.status();
    f["shutter"] = shutter ? "1" : "0";
    f["attenuator"] = attenuator ? "1" : "0";
}

void Session::start_quiet() {
    quiet_since_ = since_start();
    last_wait_call_ = -1;
    waiting_said_ = false;
}

double Session::quiet_for() const {
    return since_start() - quiet_since_;
}

void Session::on_library_wait() {
    serve_others();
    if (progress_) {
        progress_->tick();
        return;
    }
    const double now = since_start();
    if (last_wait_call_ >= 0 && now - last_wait_call_ > kNewWaitGap) quiet_since_ = now;
    last_wait_call_ = now;
    if (!waiting_said_ && quiet_for() >= scaled(kWaitNoticeSeconds)) {
        waiting_said_ = true;
        out_.notice("no answer from the controller on " + device() +
                    " yet: busy with a move started elsewhere (no move of gonioctl is recorded "
                    "for it), or off or disconnected; waiting (Ctrl-C to stop)");
    }
}

void Session::pause(double seconds) {
    const double until = since_start() + seconds;
    std::vector<pollfd> fds;
    while (!interrupted()) {
        const double left = until - since_start();
        if (left <= 0) break;
        fds.clear();
        holder_.add_poll_fds(fds);
        ::poll(fds.data(), fds.size(), static_cast<int>(std::min(left, 0.1) * 1000.0) + 1);
        serve_others();
        if (progress_) progress_->tick();
        if (holder_.port_wanted()) break;
    }
}

bool Session::wait_for_input(int fd) {
    std::vector<pollfd> fds;
    while (!interrupted()) {
        fds.clear();
        fds.push_back({fd, POLLIN, 0});
        holder_.add_poll_fds(fds);
        const int r = ::poll(fds.data(), fds.size(), 100);
        serve_others();
        if (r > 0 && fds[0].revents != 0) return !interrupted();
    }
    return false;
}

double Session::elapsed() const {
    return since_start();
}

void Session::restart_clock() {
    g_start = Clock::now();
    quiet_since_ = 0;
    last_wait_call_ = -1;
}

void Session::forgive_interrupt() {
    g_signal_count = 0;
    g_first_signal = 0;
    if (!stop_requested_) g_interrupt_state = 0;
}

int Session::exit_status(bool ok) const {
    if (interrupted()) return 128 + (g_first_signal ? g_first_signal : SIGINT);
    if (ok) return kExitOk;
    const std::string_view kind = first_kind_ ? first_kind_ : kKindFailure;
    if (kind == kKindUsage || kind == kKindConfig) return kExitUsage;
    if (kind == kKindNoAnswer) return kExitNoAnswer;
    if (kind == kKindRefused) return kExitRefused;
    if (kind == kKindControllerRefused) return kExitController;
    if (kind == kKindLink) return kExitLink;
    return kExitFailure;
}

void install_signal_handlers() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace gonioctl::cli
