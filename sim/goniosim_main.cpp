// SPDX-License-Identifier: LGPL-2.1-or-later
// goniosim: the simulated goniometer controller as a program of its own.
//
// It opens a pseudo-terminal, prints the slave's path on standard output
// (one line, so a script can read it) and serves the controller on it until
// SIGINT, SIGTERM or SIGHUP. Point a host at it with GONIOCTL_COM1=<path>.
// With --listen it serves the controller over raw TCP instead and prints the
// address it listens on.
#include <getopt.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "goniosim/simulator.h"
#include "listen.h"

namespace {

// Reads the command line into a Config, blocks the stop signals, starts a Simulator with the
// chosen options and fault, then serves either over TCP or on the pseudo-terminal, and stops the
// simulator when that returns. Each option yields kGoOn or an exit status, so help, version and
// bad values end the program before anything opens. The stop signals are blocked before sim.start,
// so threads it starts inherit the mask. The terminal path then waits for them with sigwait, and
// the TCP path reads them from a signalfd that serve_tcp watches. The static_assert fails the
// build if kMaxUnread drifts from the 256 KiB the help text states.
static_assert(goniosim::kMaxUnread == 256u << 10, "the help text gives the size");

// Writes to f so that -h prints help on stdout and exits 0, while misuse prints it on stderr and
// exits 2.
void usage(FILE *f) {
    std::fputs(
        "Usage: goniosim [OPTION]...\n"
        "Simulated goniometer controller of a single-crystal X-ray diffractometer,\n"
        "on a pseudo-terminal. Prints the terminal's path (or, with --listen, the\n"
        "TCP address) as one line, then serves until interrupted (Ctrl-C, SIGTERM\n"
        "or SIGHUP).\n"
        "\n"
        "  --link PATH        also make PATH a symbolic link to the terminal\n"
        "  --listen HOST:PORT serve the controller over raw TCP instead of the\n"
        "                     terminal, one client at a time (a second one is\n"
        "                     closed at once; a client that disconnects frees\n"
        "                     the controller for the next). HOST is a name or an\n"
        "                     address, an IPv6 address in brackets ([::1]:5000);\n"
        "                     port 0 picks a free port. The address it listens\n"
        "                     on is printed in place of the terminal's path.\n"
        "                     Up to 256 KiB of replies wait for a client that\n"
        "                     is slow to read them; one that leaves more unread\n"
        "                     is dropped and the controller freed for the next.\n"
        "  --type N           goniometer type 2, 3 or 4 (default 3)\n"
        "  --time-scale X     simulated seconds per real second (default 1;\n"
        "                     0 carries out every move at once)\n"
        "  --line-rate BAUD   pace replies as a line at BAUD does (e.g. 9600),\n"
        "                     in runs of 8 bytes, as a serial port's receive\n"
        "                     FIFO hands them to the host\n"
        "  --echo             start with the command echo on\n"
        "  --silence          fault: receive everything, answer nothing\n"
        "  --garbage          fault: answer every request with garbage\n"
        "  --collision        fault: the first move ends in collision\n"
        "  --stall            fault: the first move stops halfway, without a word\n"
        "  --log FILE         append a log of the traffic to FILE\n"
        "  -h, --help         display this help and exit\n"
        "  --version          output version information and exit\n"
        "\n"
        "Examples:\n"
        "  goniosim --link /tmp/gonio &       then: GONIOCTL_COM1=/tmp/gonio my-host\n"
        "  goniosim --listen localhost:5000 & then: GONIOCTL_COM1=socket://localhost:5000\n"
        "\n"
        "Exit status: 0 when stopped by a signal, 1 when it cannot start, 2 for\n"
        "wrong arguments.\n",
        f);
}

void version() {
    std::printf("goniosim %s\nLicense: LGPL-2.1-or-later\n", GONIOSIM_VERSION);
}

// Accepts only text that strtod consumes entirely. errno is cleared first so a stale value cannot
// fail it, and overflow sets ERANGE. end != s rejects "" and "abc", and *end == '\0' rejects
// "1.5x".
bool parse_double(const char *s, double &v) {
    char *end = nullptr;
    errno = 0;
    v = std::strtod(s, &end);
    return errno == 0 && end != s && *end == '\0';
}

// Same checks as parse_double in base 10: "9600" passes and "96 00" stops at the space and fails.
// Leading whitespace is skipped by strtol and accepted.
bool parse_long(const char *s, long &v) {
    char *end = nullptr;
    errno = 0;
    v = std::strtol(s, &end, 10);
    return errno == 0 && end != s && *end == '\0';
}

// What the command line asks for.
struct Config {
    // Handed to the Simulator constructor; parse_command_line sets time_scale to 1.0 before any
    // option can override it.
    goniosim::Options opts;
    // Each fault option overwrites this, so with several given the last one wins; main applies it
    // with set_fault once start succeeds.
    goniosim::Fault fault = goniosim::Fault::None;
    // Empty means no link is made; non-empty is refused together with --listen.
    std::string link;
    bool listen = false;
    // Filled by split_host_port and read only when listen is true.
    std::string listen_host, listen_port;
};

// Codes start at 1000 so they cannot clash with a short option character such as 'h', which
// getopt_long returns through the same value.
enum {
    kLink = 1000,
    kListen,
    kType,
    kScale,
    kRate,
    kEcho,
    kSilence,
    kGarbage,
    kCollision,
    kStall,
    kLog,
    kVersion
};

// Runs on: no exit status yet.
constexpr int kGoOn = -1;

// Takes one option (getopt_long's opt and optarg) into c; kGoOn, or the
// exit status when the program ends here (help, version, a wrong value).
int take_option(int opt, const char *arg, Config &c) {
    long n = 0;
    double x = 0.0;
    switch (opt) {
        case kLink:
            c.link = arg;
            return kGoOn;
        case kListen:
            if (!goniosim::split_host_port(arg, c.listen_host, c.listen_port)) {
                std::fprintf(stderr,
                             "goniosim: --listen wants HOST:PORT (IPv6 in brackets: "
                             "[::1]:5000), not '%s'\n",
                             arg);
                return 2;
            }
            c.listen = true;
            return kGoOn;
        case kVersion:
            version();
            return 0;
        case kType:
            // Rejects text that fails to parse as well as values out of range: "5" parses but
            // fails n > 4.
            if (!parse_long(arg, n) || n < 2 || n > 4) {
                std::fprintf(stderr, "goniosim: --type must be 2, 3 or 4\n");
                return 2;
            }
            // The range check has already bounded n to 2..4, so the narrowing keeps the value.
            c.opts.gonio_type = static_cast<int32_t>(n);
            return kGoOn;
        case kScale:
            // Written as !(x >= 0.0) so NaN, which fails every comparison, is rejected too: "nan"
            // parses but stops here. Values above 1e6 are refused as well.
            if (!parse_double(arg, x) || !(x >= 0.0) || x > 1e6) {
                std::fprintf(stderr, "goniosim: --time-scale must be a number >= 0\n");
                return 2;
            }
            c.opts.time_scale = x;
            return kGoOn;
        case kRate:
            // 0 is accepted here.
            if (!parse_long(arg, n) || n < 0 || n > 4000000) {
                std::fprintf(stderr, "goniosim: --line-rate must be a baud rate\n");
                return 2;
            }
            c.opts.line_rate = static_cast<int32_t>(n);
            return kGoOn;
        case kEcho:
            c.opts.echo = true;
            return kGoOn;
        case kSilence:
            c.fault = goniosim::Fault::Silence;
            return kGoOn;
        case kGarbage:
            c.fault = goniosim::Fault::Garbage;
            return kGoOn;
        case kCollision:
            c.fault = goniosim::Fault::Collision;
            return kGoOn;
        case kStall:
            c.fault = goniosim::Fault::Stall;
            return kGoOn;
        case kLog:
            c.opts.log_path = arg;
            return kGoOn;
        case 'h':
            usage(stdout);
            return 0;
        // getopt_long returns '?' for an unknown option or a missing argument, after printing its
        // own message; this case adds the usage text and status 2.
        default:
            usage(stderr);
            return 2;
    }
}

// Reads the command line into c; kGoOn, or the exit status when the
// program ends here.
int parse_command_line(int argc, char **argv, Config &c) {
    // Each entry's val is the code take_option switches on, and getopt_long needs the all-zero
    // entry to find the table's end.
    static const struct option longopts[] = {
        {"link", required_argument, nullptr, kLink},
        {"listen", required_argument, nullptr, kListen},
        {"version", no_argument, nullptr, kVersion},
        {"type", required_argument, nullptr, kType},
        {"time-scale", required_argument, nullptr, kScale},
        {"line-rate", required_argument, nullptr, kRate},
        {"echo", no_argument, nullptr, kEcho},
        {"silence", no_argument, nullptr, kSilence},
        {"garbage", no_argument, nullptr, kGarbage},
        {"collision", no_argument, nullptr, kCollision},
        {"stall", no_argument, nullptr, kStall},
        {"log", required_argument, nullptr, kLog},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // Set before the loop so that a --time-scale option overrides it rather than being
    // overwritten.
    c.opts.time_scale = 1.0;
    int opt;
    while ((opt = getopt_long(argc, argv, "h", longopts, nullptr)) != -1) {
        const int status = take_option(opt, optarg, c);
        if (status != kGoOn) return status;
    }
    // After the loop, optind indexes the first operand left over; the program takes none.
    if (optind < argc) {
        std::fprintf(stderr, "goniosim: unexpected argument '%s'\n", argv[optind]);
        usage(stderr);
        return 2;
    }
    // Checked only after all options are read, because the two may come in either order.
    if (c.listen && !c.link.empty()) {
        std::fprintf(stderr, "goniosim: --listen and --link exclude each other\n");
        return 2;
    }
    return kGoOn;
}

// The controller over TCP until a stop signal arrives on a signal
// descriptor, which the server watches with its sockets.
int serve_on_tcp(goniosim::Simulator &sim, const Config &c, const sigset_t &stop_signals) {
    // The set is already blocked, so these signals stay pending and become readable on stop_fd
    // instead of being delivered.
    const int stop_fd = ::signalfd(-1, &stop_signals, SFD_CLOEXEC);
    if (stop_fd < 0) {
        std::fprintf(stderr, "goniosim: signalfd: %s\n", std::strerror(errno));
        return 1;
    }
    // A false result becomes exit status 1; stop_fd is closed either way.
    const bool served = goniosim::serve_tcp(sim, c.listen_host, c.listen_port, stop_fd);
    ::close(stop_fd);
    return served ? 0 : 1;
}

// The controller on its terminal (and link) until a stop signal arrives.
int serve_on_terminal(goniosim::Simulator &sim, const Config &c, const sigset_t &stop_signals) {
    // make_link runs only when --link was given, and errno is read right after it fails.
    if (!c.link.empty() && !sim.make_link(c.link)) {
        std::fprintf(stderr, "goniosim: cannot make link %s: %s\n", c.link.c_str(),
                     std::strerror(errno));
        return 1;
    }
    // The path alone goes to stdout and is flushed at once, since stdout on a pipe is fully
    // buffered and a script reading the line would otherwise wait.
    std::printf("%s\n", sim.slave_path().c_str());
    std::fflush(stdout);
    // Human-readable status goes to stderr so stdout carries only the one line.
    std::fprintf(stderr, "goniosim: controller (type %d) on %s%s%s; Ctrl-C to stop\n",
                 static_cast<int>(c.opts.gonio_type), sim.slave_path().c_str(),
                 c.link.empty() ? "" : ", link ", c.link.c_str());
    int sig = 0;
    // Returns once one of the blocked stop signals is pending, with its number in sig.
    sigwait(&stop_signals, &sig);
    std::fprintf(stderr, "goniosim: stopped by signal %d\n", sig);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    Config c;
    const int status = parse_command_line(argc, argv, c);
    if (status != kGoOn) return status;

    // SIGINT, SIGTERM and SIGHUP are taken by sigwait or the signal
    // descriptor; block them before the service thread starts so that it
    // inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    // Without this block, SIGINT and the others would take their default action and kill the
    // process before sigwait or the signalfd could receive them.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    goniosim::Simulator sim(c.opts);
    // errno is read right after start fails, before another call can change it.
    if (!sim.start()) {
        std::fprintf(stderr, "goniosim: cannot start: %s\n", std::strerror(errno));
        return 1;
    }
    sim.set_fault(c.fault);
    const int exit_status =
        c.listen ? serve_on_tcp(sim, c, stop_signals) : serve_on_terminal(sim, c, stop_signals);
    // Reached on both serving paths and on their failures, so the simulator is stopped before the
    // exit status is returned.
    sim.stop();
    return exit_status;
}
