// SPDX-License-Identifier: LGPL-2.1-or-later
// The wait for a key, on the host's idle and interrupt callbacks.
#include "ops/key_wait.h"

#include "base/callbacks.h"
#include "base/session.h"
#include "transport/port.h"

namespace gonioctl {

namespace {

// Pause between the rounds of the wait.
constexpr float kPauseSeconds = 0.001f;

}  // namespace

void wait_for_key() {
    // With neither slot registered nothing could ever end the wait.
    if (g_session.callbacks.idle == nullptr && g_session.callbacks.interrupt == nullptr) return;
    for (;;) {
        if (ask_idle() < 0) return;
        if (ask_interrupt() != 0) return;
        // A host that answers at once would otherwise keep a core busy for
        // as long as the user takes; a millisecond between rounds costs
        // nothing a user could notice.
        pause_for(kPauseSeconds);
    }
}

}  // namespace gonioctl
