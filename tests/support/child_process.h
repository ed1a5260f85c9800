// SPDX-License-Identifier: LGPL-2.1-or-later
// Programs the tests run as processes of their own: goniosim, ser2net, the
// gonioctl tool, and forked copies of the test itself.
//
//   ChildProcess sim;
//   ASSERT_TRUE(sim.start({goniosim_program(), "--listen", "127.0.0.1:0"}));
//   const std::string address = sim.read_line();   // its first line
//   ...
//   EXPECT_EQ(sim.stop(), 0);
//
//   const RunResult r = run_program({tool, "--sim", "angles"});  // to its end
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

// A run of a program from start to end: exit status and everything it wrote.
struct RunResult {
    int status = -1;  // exit status, or 128 + N after signal N; -1: not started
    std::string out, err;
    double seconds = 0;  // how long the run took
};

struct RunOptions {
    // When not empty: `signal` is sent once this text has appeared on
    // standard output or standard error.
    std::string signal_on;
    int signal = SIGINT;
    // Standard error on a pseudo-terminal, as in a person's terminal.
    bool stderr_on_terminal = false;
    // Killed (SIGKILL) when it has not ended by then.
    double timeout_s = 60.0;
};

// A program run by a test, or a function run in a forked copy of the test
// process. It is killed when the test process ends, however that happens.
class ChildProcess {
  public:
    // Where a program's standard output or error goes: a pipe the test reads
    // (read_line, read_error_line, finish), its log file (log), or for
    // standard error a pseudo-terminal.
    enum class Stream { Pipe, Log, Terminal };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts argv[0] (a path, or a name looked up in PATH and the sbin
    // directories) with the arguments; its standard input is /dev/null.
    // False when it could not be started.
    bool start(const std::vector<std::string> &argv, Stream out = Stream::Pipe,
               Stream err = Stream::Log);
    // Runs fn in a forked copy of the test process, which ends with fn's
    // result as its exit status. The test process may have threads (the
    // simulator): fn should make only plain system calls.
    bool start_function(const std::function<int()> &fn);

    // The next line of its standard output or error, without the newline;
    // what came before the end of that output or the time-out otherwise
    // ("" when it closed it or printed nothing for timeout_ms).
    std::string read_line(int timeout_ms = 10000);
    std::string read_error_line(int timeout_ms = 10000);

    // Reads standard output and error (pipes or terminal) to their end, as
    // o says, and waits for the end: the whole run.
    RunResult finish(const RunOptions &o = {});

    // Waits up to timeout_ms for it to end by itself. Its exit status (128 +
    // N after signal N); -1 while it still runs or when it never started.
    int wait(int timeout_ms = 10000);
    // SIGTERM, then SIGKILL if it has not ended within 5 s. Its exit status
    // (also when it had already ended); -1 when it never started.
    int stop();
    // SIGKILL at once: it ends without closing anything itself, as a crash.
    void kill();
    // True while it has not ended.
    bool running();
    pid_t pid() const { return pid_; }
    // What it wrote to its log.
    std::string log() const;

  private:
    bool fork_child(const std::function<void()> &in_child);
    void close_streams();
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point started_;
    int out_ = -1;
    int err_ = -1;
    int status_ = -1;
    std::string log_path_;
};

// Runs argv to its end (see ChildProcess::finish).
RunResult run_program(const std::vector<std::string> &argv, const RunOptions &o = {});

// Where a program is installed, looked up in PATH and then the sbin
// directories; "" when it is not.
std::string find_program(const std::string &name);

// The goniosim program of this build; "" when it was not built.
std::string goniosim_program();

// goniosim serving its controller on a link (a symbolic link to its
// terminal) in a fresh directory, started with --link and the options; it
// is ready once it has printed its terminal's path. Stopped (SIGTERM: it
// removes its link) and the directory removed at the end.
class GoniosimOnLink {
  public:
    explicit GoniosimOnLink(const std::vector<std::string> &options = {});
    ~GoniosimOnLink();
    bool ready() const { return !terminal_.empty(); }
    const std::string &dir() const { return dir_; }
    const std::string &link() const { return link_; }
    // The path it printed: its pseudo-terminal.
    const std::string &terminal() const { return terminal_; }
    ChildProcess &process() { return process_; }

  private:
    std::string dir_, link_, terminal_;
    ChildProcess process_;
};
