// SPDX-License-Identifier: LGPL-2.1-or-later
#include "session.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

extern "C" void cb_angles(const float *a) {
    if (!a) return;
    for (int i = 0; i < 4; ++i) g_reports.angles[i] = a[i];
    ++g_reports.angle_reports;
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

std::string trimmed(const char *text, size_t len) {
    std::string s(text, len);
    if (auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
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
    // By axis number: GC_CIRCLE_2THETA (1) .. GC_CIRCLE_CHI, GC_AXIS_STAGE.
    static const char *names[] = {"?", "2theta", "omega", "phi", "chi", "stage"};
    return (circle >= GC_CIRCLE_2THETA && circle <= GC_AXIS_STAGE) ? names[circle] : names[0];
}

namespace {

// Operating-system errors of the port: the serial numbers below the numeric
// read statuses, and the socket numbers of network links.
bool is_os_value(int32_t value) {
    return (value > 0 && value < 2000 && value != GC_READ_END) || (value >= 10000 && value < 12000);
}

}  // namespace

std::string error_text(int32_t value) {
    if (value == 0) return "success";
    char text[129];
    std::memset(text, ' ', sizeof text);
    gcget_error_text(value, text);
    std::string s = trimmed(text, 128);
    if (!s.empty()) return s;
    // Not one of the library's own values: name what the lower layers pass on.
    static const struct {
        int32_t value;
        const char *text;
    } kNames[] = {
        {-1, "not available"},
        {GC_OS_INVALID_FUNCTION, "not a serial device"},
        {GC_OS_FILE_NOT_FOUND, "no such device (serial port not found)"},
        {GC_OS_ACCESS_DENIED, "access denied or port already in use"},
        {GC_OS_INVALID_HANDLE, "invalid serial port handle"},
        {GC_OS_GEN_FAILURE, "serial device failure or device gone"},
        {GC_OS_INVALID_PARAMETER, "invalid argument"},
        {GC_OS_INVALID_NAME, "not a device path, socket://HOST:PORT or rfc2217://HOST:PORT"},
        {GC_OS_NAME_TOO_LONG, "device path or host name too long"},
        {GC_OS_NET_ACCESS_DENIED, "connection to the device server not permitted"},
        {GC_OS_NET_OPTION_REFUSED, "the device server refused the RFC 2217 COM port option"},
        {GC_OS_NET_SETTINGS_REFUSED, "the device server did not take the line settings"},
        {GC_OS_NET_UNREACHABLE, "network unreachable"},
        {GC_OS_CONNECTION_LOST, "connection to the device server lost"},
        {GC_OS_NET_NO_BUFFERS, "the device server sent too much while the link opened"},
        {GC_OS_NET_TIMED_OUT, "the device server does not answer (timed out)"},
        {GC_OS_CONNECTION_REFUSED, "connection refused (no device server listening there)"},
        {GC_OS_HOST_UNREACHABLE, "host unreachable"},
        {GC_OS_HOST_NOT_FOUND, "unknown host"},
        {GC_OS_HOST_LOOKUP_FAILED, "host name lookup failed for now"},
        {GC_READ_END, "end of data while reading a number from the controller"},
    };
    for (const auto &n : kNames)
        if (n.value == value) return n.text;
    if (value > 2000 && value < 3000)
        return "cannot read a number from the controller (read status " +
               std::to_string(value - 2000) + ")";
    if (is_os_value(value)) return "operating-system error " + std::to_string(value);
    return "error value " + std::to_string(value);
}

const char *failure_kind(int32_t value) {
    switch (value) {
        case GC_ERR_TIMEOUT:
        case GC_ERR_RESET_FAILED:
            return "no_answer";
        case GC_ERR_OMEGA_POSITIVE_LIMIT:
        case GC_ERR_OMEGA_NEGATIVE_LIMIT:
        case GC_ERR_OMEGA_2THETA_LIMIT:
        case GC_ERR_CHI_LIMIT:
        case GC_ERR_PHI_LIMIT:
        case GC_ERR_BEYOND_LIMITS:
        case GC_ERR_2THETA_POSITIVE_LIMIT:
        case GC_ERR_2THETA_NEGATIVE_LIMIT:
        case GC_ERR_CHI_ON_3_CIRCLE:
        case GC_ERR_COUPLED_LIMITS:
        case GC_ERR_KAPPA:
        case GC_ERR_NOT_CONTROLLABLE:
            return "refused";
        case GC_ERR_XON_TIMEOUT:
            return "link";
        case GC_ERR_INTERRUPTED:
            return "interrupted";
        default:
            if (is_os_value(value)) return "link";
            return "failure";
    }
}

// ---- Embedded simulator ----------------------------------------------------

#if GONIOCTL_TOOL_WITH_SIM
class Simulation {
  public:
    explicit Simulation(const Globals &g) {
        goniosim::Options o;
        o.gonio_type = g.type ? g.type : 3;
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

bool Session::prepare(const Globals &g) {
    globals_ = g;
    // The library reads the trace level and the stage setting once, on first
    // need, so they are put into the environment before anything else.
    if (g.trace >= 0) {
        unsetenv("KORU$DBGLEVEL");
        setenv("KORU_DBGLEVEL", std::to_string(g.trace).c_str(), 1);
    }
    if (g.stage) {
        unsetenv("VESK$STAGE");
        setenv("VESK_STAGE", "1", 1);
    }
    const std::string var = "GONIOCTL_COM" + std::to_string(g.port);
    if (g.sim) {
        sim_ = std::make_unique<Simulation>(g);
        if (!sim_->start()) {
            const int err = errno;
            fail("sim", std::string("cannot start the simulator: ") +
                            (err == ENOSYS ? "not built into this gonioctl" : std::strerror(err)));
            sim_.reset();
            return false;
        }
        setenv(var.c_str(), sim_->device().c_str(), 1);
    } else if (!g.device.empty()) {
        // Passed on unchanged: a device path or a network URL.
        setenv(var.c_str(), g.device.c_str(), 1);
    }
    int32_t ier = 0;
    gcsetport(g.port, &ier);
    if (g.type) {
        const int32_t type = g.type;
        gcset_goniometer(&type);
    }
    gc_callbacks(cb_angles, cb_motion, cb_shutter, cb_attenuator, nullptr, cb_interrupt, nullptr,
                 cb_set_interrupt, cb_trace);
    restart_clock();
    return true;
}

std::string Session::device() const {
    if (sim_) return sim_->device();
    const char *dev = getenv(("GONIOCTL_COM" + std::to_string(globals_.port)).c_str());
    std::string d = dev ? dev : "";
    const size_t first = d.find_first_not_of(" \t");
    if (first == std::string::npos) return "/dev/ttyS" + std::to_string(globals_.port - 1);
    return d.substr(first, d.find_last_not_of(" \t") - first + 1);
}

std::string Session::sim_device() const {
    return sim_ ? sim_->device() : std::string();
}

double Session::time_factor() const {
    return sim_ ? globals_.time_scale : 1.0;
}

bool Session::open(std::string_view command) {
    if (opened_) return true;
    start_quiet();
    int32_t ier = 0;
    gcopen(&ier);
    if (!check(ier, command)) return false;
    opened_ = true;
    // Opening succeeds whenever the port opens, whether or not a controller
    // answers; one angle read proves that one does, and gives the angles.
    float angles[4];
    gcreada(angles, &ier);
    if (ier != 0 || interrupted()) {
        if (interrupted())
            report_interrupt(command);
        else
            check(ier, command);
        close();
        return false;
    }
    return true;
}

bool Session::open_without_waiting(std::string_view command) {
    if (opened_) return true;
    start_quiet();
    int32_t ier = 0;
    g_cut_waits_from = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(kStopHandshakeSeconds));
    gcopen(&ier);
    g_cut_waits_from = Clock::time_point::max();
    if (!check(ier, command)) return false;
    opened_ = true;
    return true;
}

void Session::close() {
    if (!opened_) return;
    int32_t ier = 0;
    gcclose(&ier);
    opened_ = false;
}

void Session::record(const Failure &f, std::string_view command) {
    if (!first_kind_) first_kind_ = f.kind;
    out_.error(command, f);
}

bool Session::check(int32_t ier, std::string_view command) {
    if (ier == 0) return true;
    Failure f{failure_kind(ier), ier, error_text(ier), {}};
    if (std::string_view(f.kind) == "no_answer") {
        const double waited = quiet_for();
        f.text += format(" (no answer from the controller on %s after %.1f s)", device().c_str(),
                         waited);
        f.extra.str("device", device()).num("waited_s", waited);
    } else if (std::string_view(f.kind) == "link") {
        f.text += " (COM" + std::to_string(globals_.port) + " on " + device() + ")";
        f.extra.str("device", device());
    }
    record(f, command);
    return false;
}

void Session::fail(std::string_view command, const std::string &text) {
    record(Failure{"failure", 0, text, {}}, command);
}

bool Session::interrupted() const {
    return g_signal_count > 0;
}

void Session::report_interrupt(std::string_view command) {
    Failure f{"interrupted", GC_ERR_INTERRUPTED, error_text(GC_ERR_INTERRUPTED), {}};
    const int sig = g_first_signal ? g_first_signal : SIGINT;
    if (sig != SIGINT) f.text += std::string(" (") + signal_name(sig) + ")";
    f.extra.str("signal", signal_name(sig));
    first_kind_ = "interrupted";
    out_.error(command, f);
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
    report_interrupt(command);
    if (reset_ier != 0) out_.warn("the reset after the interruption failed: " + error_text(reset_ier));
    if (angles_ier == 0) {
        out_.notice("stopped at " + angles_text(a));
        out_.doc().object("angles_deg", angles_json(a));
    }
    if (stage && stage_ier == 0) {
        out_.notice(format("stage stopped at %.3f", distance));
        out_.doc().num("distance", distance);
    }
}

void Session::start_quiet() {
    quiet_since_ = since_start();
    waiting_said_ = false;
}

double Session::quiet_for() const {
    return since_start() - quiet_since_;
}

void Session::on_library_wait() {
    if (progress_) {
        progress_->tick();
        return;
    }
    if (!waiting_said_ && quiet_for() >= kWaitNoticeSeconds) {
        waiting_said_ = true;
        out_.notice("waiting for the controller on " + device() + " (Ctrl-C to stop)");
    }
}

double Session::elapsed() const {
    return since_start();
}

void Session::restart_clock() {
    g_start = Clock::now();
    quiet_since_ = 0;
}

int Session::exit_status(bool ok) const {
    if (interrupted()) return 128 + (g_first_signal ? g_first_signal : SIGINT);
    if (ok) return kExitOk;
    const std::string_view kind = first_kind_ ? first_kind_ : "failure";
    if (kind == "no_answer") return kExitNoAnswer;
    if (kind == "refused") return kExitRefused;
    if (kind == "link") return kExitLink;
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
