// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline, at least 0.
int ms_left(Clock::time_point deadline) {
    // A deadline already past gives 0, so poll returns at once instead of treating a negative
    // time-out as waiting for ever.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The S_ISREG check keeps out directories, which also pass the X_OK test.
bool executable(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The status as a shell reports it: the exit code, or 128 plus the signal, so a child ended by
// SIGKILL gives 137.
int shell_status(int st) {
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Setting fd to -1 makes a second call do nothing.
void close_fd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The next line on fd, read a byte at a time so that nothing behind it is
// taken from the descriptor.
std::string line_from(int fd, int timeout_ms) {
    // The newline is dropped; on time-out, end of file, a read error or fd -1, the text read so
    // far is returned, which may be empty.
    std::string line;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        char c;
        if (fd < 0 || ::poll(&p, 1, ms_left(deadline)) <= 0 || ::read(fd, &c, 1) != 1 || c == '\n')
            return line;
        line += c;
    }
}

// Opens where a stream of the child goes: read_end for the test (-1 for
// the log), write_end for the child. False when it could not.
bool open_stream(ChildProcess::Stream s, int log, int &read_end, int &write_end) {
    // A stream that is neither a pipe nor a terminal goes to the log: the child writes there, and
    // the test gets no end to read.
    read_end = -1;
    write_end = log;
    int ends[2];
    if (s == ChildProcess::Stream::Pipe) {
        if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    } else if (s == ChildProcess::Stream::Terminal) {
        // With a terminal the child gets the slave end and so sees a tty; like the pipe's, both
        // ends are close-on-exec and reach the child only through dup2.
        if (::openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) != 0) return false;
        ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    } else {
        return true;
    }
    read_end = ends[0];
    write_end = ends[1];
    return true;
}

}  // namespace

ChildProcess::~ChildProcess() {
    // The child is stopped before its streams are closed and its log file is removed.
    stop();
    close_streams();
}

void ChildProcess::close_streams() {
    close_fd(out_);
    close_fd(err_);
    if (!log_path_.empty()) ::unlink(log_path_.c_str());
    log_path_.clear();
}

bool ChildProcess::fork_child(const std::function<void()> &in_child) {
    const pid_t parent = ::getpid();
    status_ = -1;
    started_ = Clock::now();
    pid_ = ::fork();
    // PR_SET_PDEATHSIG kills the child when the test process dies, and the getppid check covers a
    // parent that died before that call took effect; in_child is not meant to return, and
    // _exit(127) leaves the parent's exit handlers and stdio buffers untouched.
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        in_child();
        ::_exit(127);
    }
    return pid_ > 0;
}

bool ChildProcess::start(const std::vector<std::string> &argv, Stream out, Stream err) {
    if (pid_ > 0 || argv.empty()) return false;
    close_streams();  // what an earlier run left
    // A bare name is looked up through PATH and the sbin directories; a name with a slash is used
    // as given.
    const std::string prog =
        argv[0].find('/') == std::string::npos ? find_program(argv[0]) : argv[0];
    if (prog.empty()) return false;
    char log_path[] = "/tmp/gonioctl-child-XXXXXX";
    // The log file takes any stream that is not a pipe or a terminal; its path is kept for log()
    // and removed by close_streams.
    const int log = ::mkostemp(log_path, O_CLOEXEC);
    if (log < 0) return false;
    log_path_ = log_path;
    int out_end = log, err_end = log;
    const bool opened =
        open_stream(out, log, out_, out_end) && open_stream(err, log, err_, err_end);
    // Everything the child needs is made before the fork: the test process
    // has threads (the simulator), so the child may only make plain system
    // calls until it runs the program.
    std::vector<char *> args{const_cast<char *>(prog.c_str())};
    for (size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char *>(argv[i].c_str()));
    args.push_back(nullptr);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Runs in the child: stdin comes from /dev/null, and out and err go onto 1 and 2; if execv
    // returns, a fixed message goes to stderr through a plain write, and fork_child then exits
    // with 127.
    auto run = [&] {
        ::dup2(null, 0);
        ::dup2(out_end, 1);
        ::dup2(err_end, 2);
        ::execv(args[0], args.data());
        static const char msg[] = "cannot run the program\n";
        (void)!::write(2, msg, sizeof msg - 1);
    };
    // When a stream could not be opened, nothing is forked.
    const bool started = opened && fork_child(run);
    ::close(null);
    // The parent closes the child's ends and its own log descriptor; the child keeps its copies.
    for (int end : {out_end, err_end})
        if (end != log && end >= 0) ::close(end);
    ::close(log);
    // On failure the test-side ends and the log file are removed too.
    if (!started) close_streams();
    return started;
}

bool ChildProcess::start_function(const std::function<int()> &fn) {
    if (pid_ > 0) return false;
    close_streams();
    // The child's exit status is fn's return value; the child inherits every descriptor of the
    // test, so a caller that wants none of them closes them itself.
    return fork_child([&] { ::_exit(fn()); });
}

std::string ChildProcess::read_line(int timeout_ms) {
    return line_from(out_, timeout_ms);
}

std::string ChildProcess::read_error_line(int timeout_ms) {
    return line_from(err_, timeout_ms);
}

RunResult ChildProcess::finish(const RunOptions &o) {
    RunResult r;
    if (pid_ <= 0) return r;
    // The time-out counts from the child's start, not from this call.
    const auto deadline = started_ + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(o.timeout_s));
    bool signalled = false;
    int *const ends[2] = {&out_, &err_};
    std::string *const texts[2] = {&r.out, &r.err};
    // Reads both streams until each ends; the first time signal_on appears in either text,
    // o.signal is sent once. Past the deadline the child is killed and reading stops.
    while (out_ >= 0 || err_ >= 0) {
        if (Clock::now() >= deadline) {
            kill();
            break;
        }
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};  // a closed one (-1) is passed over
        if (::poll(fds, 2, ms_left(deadline)) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {  // a terminal's master reads EIO once the child is gone
                close_fd(*ends[i]);
                continue;
            }
            texts[i]->append(buf, static_cast<size_t>(n));
        }
        if (!o.signal_on.empty() && !signalled &&
            (r.out.find(o.signal_on) != std::string::npos ||
             r.err.find(o.signal_on) != std::string::npos)) {
            ::kill(pid_, o.signal);
            signalled = true;
        }
    }
    // With the streams closed, the child gets whatever time is left before it is killed.
    if (wait(ms_left(deadline)) < 0) kill();
    r.status = status_;
    r.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    return r;
}

bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    int st = 0;
    // Reaps without blocking; once the child has ended, its status is kept and pid_ is cleared, so
    // later calls return false.
    if (::waitpid(pid_, &st, WNOHANG) == 0) return true;
    status_ = shell_status(st);
    pid_ = -1;
    return false;
}

int ChildProcess::wait(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // The process's descriptor becomes readable when it ends.
    const int pidfd = pid_ > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)) : -1;
    // The pidfd becomes readable when the child ends, and running() then reaps it; without a pidfd
    // the loop looks again every millisecond. Returns -1 if the child is still running at the
    // deadline.
    while (running() && Clock::now() < deadline) {
        pollfd p{pidfd, POLLIN, 0};
        if (pidfd < 0 || ::poll(&p, 1, ms_left(deadline)) < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // no pidfd: look again
    }
    if (pidfd >= 0) ::close(pidfd);
    return pid_ > 0 ? -1 : status_;
}

int ChildProcess::stop() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    // SIGTERM first, then five seconds to end, then SIGKILL.
    if (wait(5000) < 0) kill();
    return status_;
}

void ChildProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // The blocking waitpid reaps the child, which cannot ignore SIGKILL.
    int st = 0;
    ::waitpid(pid_, &st, 0);
    status_ = shell_status(st);
    pid_ = -1;
}

std::string ChildProcess::log() const {
    if (log_path_.empty()) return {};
    std::ifstream in(log_path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

RunResult run_program(const std::vector<std::string> &argv, const RunOptions &o) {
    ChildProcess child;
    const auto err =
        o.stderr_on_terminal ? ChildProcess::Stream::Terminal : ChildProcess::Stream::Pipe;
    // Stdout is always piped; stderr goes to a terminal when asked, so the program sees a tty
    // there. A failed start gives a default RunResult.
    if (!child.start(argv, ChildProcess::Stream::Pipe, err)) return {};
    return child.finish(o);
}

std::string find_program(const std::string &name) {
    if (name.empty()) return {};
    std::string dirs = "/usr/sbin:/usr/local/sbin:/sbin";
    // The sbin directories come after PATH, so they are searched last; the first executable match
    // wins.
    if (const char *path = std::getenv("PATH")) dirs = std::string(path) + ":" + dirs;
    std::istringstream in(dirs);
    for (std::string dir; std::getline(in, dir, ':');)
        if (executable(dir + "/" + name)) return dir + "/" + name;
    return {};
}

std::string goniosim_program() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string dir(self, static_cast<size_t>(n));
    // The program is looked for next to the test's own directory: a test in build/tests finds
    // build/tests/../sim/goniosim.
    dir.erase(dir.rfind('/'));
    const std::string prog = dir + "/../sim/goniosim";
    return executable(prog) ? prog : std::string();
}

GoniosimOnLink::GoniosimOnLink(const std::vector<std::string> &options) {
    const std::string prog = goniosim_program();
    char dir[] = "/tmp/goniosim-linkXXXXXX";
    // If the program is missing or the directory cannot be made, nothing starts and dir_ stays
    // empty.
    if (prog.empty() || ::mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    link_ = dir_ + "/com1";
    std::vector<std::string> argv = {prog, "--link", link_};
    argv.insert(argv.end(), options.begin(), options.end());
    // The program's first line on stdout is taken as the terminal it serves, which the test
    // compares with the link's target.
    if (process_.start(argv)) terminal_ = process_.read_line();
}

GoniosimOnLink::~GoniosimOnLink() {
    process_.stop();
    // With no directory made there is nothing to remove; the link is unlinked here in case the
    // program was killed before it could remove the link itself.
    if (dir_.empty()) return;
    ::unlink(link_.c_str());  // left behind if it was killed
    ::rmdir(dir_.c_str());
}
