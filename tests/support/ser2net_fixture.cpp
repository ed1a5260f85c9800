// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support/ser2net_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    // A file that cannot be opened yields an empty string, so listening_port() finds no line in
    // it.
    s << in.rdbuf();
    return s.str();
}

}  // namespace

Ser2net::~Ser2net() {
    // ser2net is stopped before its configuration file is removed.
    process_.stop();
    if (!config_.empty()) ::unlink(config_.c_str());
}

std::string Ser2net::program() {
    return find_program("ser2net");
}

std::string Ser2net::url() const {
    const std::string h = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
    return (mode_ == Mode::Rfc2217 ? "rfc2217://" : "socket://") + h + ":" + std::to_string(port_);
}

bool Ser2net::start(Mode mode, const std::string &device, const std::string &host) {
    mode_ = mode;
    host_ = host;
    // These are reset so that a failed start leaves port() at 0 and why() describing this attempt.
    port_ = 0;
    why_.clear();
    const std::string prog = program();
    if (prog.empty()) {
        why_ = "ser2net is not installed (Debian package ser2net)";
        return false;
    }
    // A configuration left by an earlier start() is removed, so each object keeps at most one
    // file.
    if (!config_.empty()) ::unlink(config_.c_str());
    char config[] = "/tmp/gonioctl-ser2net-XXXXXX.yaml";
    // A suffix length of 5 keeps ".yaml" after the random part. O_CLOEXEC keeps this descriptor
    // out of the child.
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
    // A short write counts as a failure, just as an error does.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) {
        why_ = "cannot write its configuration";
        return false;
    }

    // -n: stay in the foreground; -d: its messages to the log; -u: no UUCP
    // lock files (the test's device needs none).
    if (!process_.start({prog, "-n", "-d", "-u", "-c", config_}, ChildProcess::Stream::Log)) {
        why_ = "cannot start " + prog;
        return false;
    }
    // ser2net tells nobody when its port is up: look every millisecond until
    // its listening socket appears, or it ends.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        port_ = listening_port();
        if (port_ != 0) return true;
        // Liveness is checked only after a look has failed. A ser2net that exits reports its log
        // and the generated configuration.
        if (!process_.running()) {
            why_ = "ser2net ended: " + process_.log() + "configuration:\n" + text;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    why_ = "ser2net did not listen within 10 s: " + process_.log() + "configuration:\n" + text;
    // ser2net is stopped so that a server that never listened does not outlive the failed start().
    process_.stop();
    return false;
}

// The port of the TCP socket ser2net listens on (0: none yet): its
// descriptors name their sockets' inodes, which the kernel's TCP tables
// list with their local addresses and states.
uint16_t Ser2net::listening_port() {
    // The kernel's /proc entries for this process are read: its descriptor links and its view of
    // the TCP tables.
    const std::string proc = "/proc/" + std::to_string(process_.pid());
    std::set<std::string> inodes;
    if (DIR *dir = ::opendir((proc + "/fd").c_str())) {
        while (const dirent *e = ::readdir(dir)) {
            char target[64] = {};
            const std::string link = proc + "/fd/" + e->d_name;
            // readlink does not add a terminator; the zeroed buffer, read to one byte short,
            // supplies it. For example, "socket:[12345]" gives inode "12345": the 8-byte prefix
            // and the closing bracket are dropped.
            if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
                std::strncmp(target, "socket:[", 8) == 0)
                inodes.insert(std::string(target + 8, std::strlen(target) - 9));
        }
        ::closedir(dir);
    }
    // Both tables are searched, so a listener on "::1" is found as well as one on 127.0.0.1.
    for (const char *table : {"/net/tcp", "/net/tcp6"}) {
        std::istringstream lines(read_file(proc + table));
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // The fields follow the kernel's column order, with the inode as the tenth.
            f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            const size_t colon = local.rfind(':');
            // State 0A is a listening socket. The port is the hex after the last colon, so a local
            // address ending ":9C40" gives port 40000.
            if (state == "0A" && inodes.count(inode) != 0 && colon != std::string::npos)
                return static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
        }
    }
    // Zero means no listening socket yet, and start() keeps looking.
    return 0;
}
