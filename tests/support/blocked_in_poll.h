// SPDX-License-Identifier: LGPL-2.1-or-later
// Whether a thread of this process is blocked in poll(2), where the library
// waits for bytes to arrive or for room to send: lets a test act exactly
// when the library has begun to wait, without guessing a time.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace testsupport {

inline bool blocked_in_poll(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long nr = -1;
    in >> nr;
#ifdef SYS_poll
    if (nr == SYS_poll) return true;
#endif
    return nr == SYS_ppoll;
}

// A thread that runs act once the calling thread is blocked in poll(2), or
// after five seconds when it never is (the test then sees the call return
// before act). Start it just before the call that waits; join it after.
inline std::thread when_blocked_in_poll(std::function<void()> act) {
    const auto waiter = static_cast<pid_t>(::syscall(SYS_gettid));
    return std::thread([waiter, act = std::move(act)] {
        for (int looks = 0; looks < 5000 && !blocked_in_poll(waiter); ++looks)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        act();
    });
}

}  // namespace testsupport
