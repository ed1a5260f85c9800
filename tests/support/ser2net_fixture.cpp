// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support/ser2net_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

bool executable(const std::string &path) {
    return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int shell_status(int st) {
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

ChildProcess::~ChildProcess() {
    stop();
    if (out_ >= 0) ::close(out_);
    if (!log_path_.empty()) ::unlink(log_path_.c_str());
}

bool ChildProcess::start(const std::vector<std::string> &argv, bool pipe_output) {
    if (pid_ > 0 || argv.empty()) return false;
    // What an earlier run left.
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    if (!log_path_.empty()) ::unlink(log_path_.c_str());
    char log_path[] = "/tmp/gonioctl-child-XXXXXX";
    const int log = ::mkostemp(log_path, O_CLOEXEC);
    if (log < 0) return false;
    log_path_ = log_path;
    int out[2] = {-1, -1};
    if (pipe_output && ::pipe2(out, O_CLOEXEC) != 0) {
        ::close(log);
        return false;
    }
    // Everything the child needs is made before the fork: the test process
    // has threads (the simulator), so the child may only make plain system
    // calls until it runs the program.
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(null, 0);
        ::dup2(pipe_output ? out[1] : log, 1);
        ::dup2(log, 2);
        ::execv(args[0], args.data());
        static const char msg[] = "cannot run the program\n";
        (void)!::write(2, msg, sizeof msg - 1);
        ::_exit(127);
    }
    ::close(null);
    ::close(log);
    if (pipe_output) {
        ::close(out[1]);
        out_ = out[0];
    }
    status_ = -1;
    return pid_ > 0;
}

std::string ChildProcess::read_line(int timeout_ms) {
    std::string line;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{out_, POLLIN, 0};
        char c;
        if (out_ < 0 || left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
            ::read(out_, &c, 1) != 1 || c == '\n')
            return line;
        line += c;
    }
}

bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == 0) return true;
    status_ = shell_status(st);
    pid_ = -1;
    return false;
}

// Waits for the child to end (looking every millisecond: there is nothing
// to wait on without a pidfd). Returns its status, or -1 while it runs.
int ChildProcess::wait_for_end(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (running()) {
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return status_;
}

int ChildProcess::stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    if (wait_for_end(5000) < 0) kill();
    return status_;
}

void ChildProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    status_ = shell_status(st);
    pid_ = -1;
}

std::string ChildProcess::log() const {
    return log_path_.empty() ? std::string() : read_file(log_path_);
}

Ser2net::~Ser2net() {
    process_.stop();
    if (!config_.empty()) ::unlink(config_.c_str());
}

std::string Ser2net::program() {
    std::string dirs = "/usr/sbin:/usr/local/sbin:/sbin";
    if (const char *path = std::getenv("PATH")) dirs = std::string(path) + ":" + dirs;
    std::istringstream in(dirs);
    for (std::string dir; std::getline(in, dir, ':');)
        if (executable(dir + "/ser2net")) return dir + "/ser2net";
    return {};
}

std::string Ser2net::url() const {
    const std::string h = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
    return (mode_ == Mode::Rfc2217 ? "rfc2217://" : "socket://") + h + ":" +
           std::to_string(port_);
}

bool Ser2net::start(Mode mode, const std::string &device, const std::string &host) {
    mode_ = mode;
    host_ = host;
    port_ = 0;
    why_.clear();
    const std::string prog = program();
    if (prog.empty()) {
        why_ = "ser2net is not installed (Debian package ser2net)";
        return false;
    }
    if (!config_.empty()) ::unlink(config_.c_str());
    char config[] = "/tmp/gonioctl-ser2net-XXXXXX.yaml";
    const int fd = ::mkostemps(config, 5, O_CLOEXEC);
    if (fd < 0) {
        why_ = std::string("cannot write its configuration: ") + std::strerror(errno);
        return false;
    }
    config_ = config;
    const std::string accepter =
        std::string(mode == Mode::Rfc2217 ? "telnet(rfc2217),tcp," : "tcp,") + host + ",0";
    const std::string text = "%YAML 1.1\n---\nconnection: &gonio\n  accepter: " + accepter +
                             "\n  connector: serialdev," + device + ",9600n81,local\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) {
        why_ = "cannot write its configuration";
        return false;
    }

    // -n: stay in the foreground; -d: its messages to the log; -u: no UUCP
    // lock files (the test's device needs none).
    if (!process_.start({prog, "-n", "-d", "-u", "-c", config_}, false)) {
        why_ = "cannot start " + prog;
        return false;
    }
    // ser2net tells nobody when its port is up: look every millisecond until
    // its listening socket appears, or it ends.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        port_ = listening_port();
        if (port_ != 0) return true;
        if (!process_.running()) {
            why_ = "ser2net ended: " + process_.log() + "configuration:\n" + text;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    why_ = "ser2net did not listen within 10 s: " + process_.log() + "configuration:\n" + text;
    process_.stop();
    return false;
}

// The port of the TCP socket ser2net listens on (0: none yet): its
// descriptors name their sockets' inodes, which the kernel's TCP tables
// list with their local addresses and states.
uint16_t Ser2net::listening_port() {
    const std::string proc = "/proc/" + std::to_string(process_.pid());
    std::set<std::string> inodes;
    if (DIR *dir = ::opendir((proc + "/fd").c_str())) {
        while (const dirent *e = ::readdir(dir)) {
            char target[64] = {};
            const std::string link = proc + "/fd/" + e->d_name;
            if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
                std::strncmp(target, "socket:[", 8) == 0)
                inodes.insert(std::string(target + 8, std::strlen(target) - 9));
        }
        ::closedir(dir);
    }
    for (const char *table : {"/net/tcp", "/net/tcp6"}) {
        std::istringstream lines(read_file(proc + table));
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            const size_t colon = local.rfind(':');
            if (state == "0A" && inodes.count(inode) != 0 && colon != std::string::npos)
                return static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
        }
    }
    return 0;
}

std::string goniosim_program() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string dir(self, static_cast<size_t>(n));
    dir.erase(dir.rfind('/'));
    const std::string prog = dir + "/../sim/goniosim";
    return executable(prog) ? prog : std::string();
}
