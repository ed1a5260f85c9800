// SPDX-License-Identifier: LGPL-2.1-or-later
// Console lines with printer-style carriage control, written unbuffered to
// standard output.
#include "base/console.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "base/text.h"

namespace gonioctl {

namespace {

// Writes count bytes to standard output. A standard output whose reader has
// gone (a closed pipe) must make the write fail, not end the host process:
// SIGPIPE is held back for the write, and one raised by it is taken away
// again before the host's signal mask is restored.
bool write_all(std::string_view text) {
    sigset_t pipe_set, old_mask, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigemptyset(&pending);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    const bool masked = pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask) == 0;

    bool ok = true;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t r = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r < 0 && errno == EPIPE && masked && !was_pending) {
                const timespec no_wait{};
                while (sigtimedwait(&pipe_set, nullptr, &no_wait) < 0 && errno == EINTR) {
                }
            }
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(r);
    }
    if (masked) pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return ok;
}

}  // namespace

void console_line(std::string_view text) {
    if (!text.empty() && text[0] == '+') {
        // "+" in the first column: continue on the current line.
        text.remove_prefix(1);
    } else {
        console_write("\r");
    }
    console_write(significant(text));
    console_write("\r\n");
}

int32_t console_write(std::string_view text) {
    if (text.empty()) return 0;
    return write_all(text) ? 0 : -1;
}

}  // namespace gonioctl
