// SPDX-License-Identifier: LGPL-2.1-or-later
// Controller reset. A reset sends a single control character (BEL for the
// hard reset, ACK for the soft one) and waits for the controller to answer
// with the same character, up to four times. Afterwards the library's view
// of the controller is brought back in step: no readings outstanding, no
// override, the angles read afresh and, after a hard reset, the shutter
// closed.
#include "ops/reset.h"

#include <string_view>

#include "base/callbacks.h"
#include "base/errors.h"
#include "base/session.h"
#include "ops/angle_reply.h"
#include "ops/drive_end.h"
#include "ops/shutter.h"
#include "protocol/line.h"
#include "protocol/splitter.h"
#include "transport/port.h"

namespace gonioctl {

namespace {

constexpr int32_t kAttempts = 4;
constexpr int32_t kReplyLen = 132;
// Seconds each attempt waits for the controller to answer.
constexpr float kAnswerTimeout = 5.0f;

// One attempt: the reset character twice with the input flushed between,
// then the wait for the answer with the host's interrupt state held at 0 so
// that a pending interruption cannot cut the wait short. True when the
// controller answered with the reset character.
bool attempt(char c) {
    // Only the answer counts: a character that does not go out is not
    // answered.
    const std::string_view reset_character(&c, 1);
    send_commands(reset_character);
    flush_input();
    send_commands(reset_character);

    const int32_t noted = ask_interrupt();
    set_interrupt(0);
    char reply[kReplyLen];
    int32_t count = 0;
    // The answer is the character itself; how the reception ended
    // (GC_ERR_INTERRUPTED for the signal character, GC_ERR_TIMEOUT for
    // silence) does not matter.
    receive_record(reply, reply_timeout(kAnswerTimeout), count);
    set_interrupt(noted);

    send_commands({&kXON, 1});
    return (reply[0] & 127) == c;
}

void reset_with(char c, int32_t &ier) {
    ier = 0;
    if (!link_open()) return;

    // The reset character ends whatever the controller was doing and
    // drops what it owed, a fragment of a cut-off line included; the
    // flushes below discard what it had already sent.
    g_session.link.owed.forget();
    g_session.link.line_cut = false;
    drive_ended_in_failure();

    bool answered = false;
    for (int32_t n = 1; n <= kAttempts && !answered; ++n) answered = attempt(c);
    if (!answered) {
        // Nothing is known of what a controller that did not answer still
        // has to send: the next exchange settles the line first.
        g_session.link.owed.mark_out_of_step();
        ier = raise_error(GC_ERR_RESET_FAILED);
        return;
    }

    pause_for(0.25f);
    flush_input();
    g_session.controller.readings_outstanding = 0;
    g_session.controller.override_value = 0;

    // The reset dropped everything the controller owed: nothing to take
    // before the angles are asked for. The host's interruption is held off
    // for the read as for the wait above, so that an interruption still
    // pending cannot cut it short and leave the shutter as it was.
    float angles[4];
    int32_t words[2];
    const int32_t noted = ask_interrupt();
    set_interrupt(0);
    request_angles(angles, words, ier);
    set_interrupt(noted);
    if (ier != 0) return;

    notify_motion(0);
    const bool dropped_notes = g_session.link.owed.take_dropped_notes();
    if (c == kBEL) {
        int32_t scratch = 0;
        switch_shutter(0, scratch);
    } else if (dropped_notes) {
        // Shutter lines sent behind work the reset ended may or may not
        // have been carried out: the host hears the controller's word.
        notify_shutter((words[0] & kShutterLineBit) != 0 ? 2 : 0);
    }
}

}  // namespace

void hard_reset(int32_t &ier) {
    reset_with(kBEL, ier);
}

void soft_reset(int32_t &ier) {
    reset_with(kACK, ier);
}

}  // namespace gonioctl
