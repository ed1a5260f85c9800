// SPDX-License-Identifier: LGPL-2.1-or-later
#include "port_release.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>

namespace goniosim {

namespace {

// Delays of the second looks after a close while a host still seemed to
// hold the port.
constexpr int kLookAgainMs[] = {10, 100, 1000};

}  // namespace

bool PortRelease::reopen() {
    held_ = ::open(path_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    return held_ >= 0;
}

bool PortRelease::start(const std::string &slave_path, int master) {
    stop();
    path_ = slave_path;
    master_ = master;
    if (!reopen()) return false;
    // Raw from the start: with the terminal's default echo, bytes the
    // simulator writes while no host has the port open would come straight
    // back to it as commands. Each host sets the line up its own way.
    struct termios t;
    if (::tcgetattr(held_, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(held_, TCSANOW, &t);
    }
    closes_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    events_ = ::epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event on_close = {EPOLLIN, {.fd = closes_}};
    struct epoll_event on_timer = {EPOLLIN, {.fd = timer_}};
    if (closes_ < 0 || timer_ < 0 || events_ < 0 ||
        ::inotify_add_watch(closes_, path_.c_str(), IN_CLOSE_WRITE) < 0 ||
        ::epoll_ctl(events_, EPOLL_CTL_ADD, closes_, &on_close) != 0 ||
        ::epoll_ctl(events_, EPOLL_CTL_ADD, timer_, &on_timer) != 0) {
        stop();
        return false;
    }
    return true;
}

void PortRelease::stop() {
    for (int *fd : {&events_, &timer_, &closes_, &held_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void PortRelease::look_again(int after_ms) {
    struct itimerspec when = {};
    when.it_value.tv_sec = after_ms / 1000;
    when.it_value.tv_nsec = static_cast<long>(after_ms % 1000) * 1000000L;
    ::timerfd_settime(timer_, 0, &when, nullptr);
}

bool PortRelease::release_if_free() {
    if (held_ < 0) return true;
    int exclusive = 0;
    if (::ioctl(held_, TIOCGEXCL, &exclusive) != 0) exclusive = 0;
    // Whether a host still has the terminal open shows on the master as a
    // hang-up once the simulator's own descriptor is closed too. The mode is
    // cleared first so that the descriptor can be opened again either way,
    // and set again when a host still holds the port.
    if (exclusive) ::ioctl(held_, TIOCNXCL);
    ::close(held_);
    struct pollfd p = {master_, POLLIN, 0};
    const bool free = ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
    if (reopen() && !free && exclusive) ::ioctl(held_, TIOCEXCL);
    return free;
}

bool PortRelease::on_event() {
    if (events_ < 0) return false;
    // Only that a close happened matters, not how many: the kernel merges
    // events that follow each other unread.
    char drained[4096];
    bool closed = false;
    while (::read(closes_, drained, sizeof drained) > 0) closed = true;
    uint64_t expired = 0;
    const bool due = ::read(timer_, &expired, sizeof expired) == sizeof expired;
    if (closed) looks_ = 0;
    if (!closed && !due) return false;
    if (release_if_free()) {
        look_again(0);  // disarms
        return true;
    }
    const int n = sizeof kLookAgainMs / sizeof kLookAgainMs[0];
    if (looks_ < n) look_again(kLookAgainMs[looks_++]);
    return false;
}

}  // namespace goniosim
