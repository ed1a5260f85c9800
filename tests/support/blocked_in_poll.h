// SPDX-License-Identifier: LGPL-2.1-or-later
// Whether a thread of this process is blocked in poll(2), where the library
// waits for bytes to arrive or for room to send: lets a test act exactly
// when the library has begun to wait, without guessing a time.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <fstream>
#include <string>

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

}  // namespace testsupport
