// Controller reset. A reset sends a single control character (BEL for the
// hard reset, ACK for the soft one) and waits for the controller to answer
// with the same character, up to four times. Afterwards the library's view
// of the controller is brought back in step: no readings outstanding, no
// override, the angles read afresh and, after a hard reset, the shutter
// closed.
#include "ops/reset.h"

#include "base/callbacks.h"
#include "base/errors.h"
#include "base/session.h"
#include "ops/angles.h"
#include "ops/shutter.h"
#include "protocol/line.h"
#include "protocol/splitter.h"
#include "transport/terminal.h"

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
    int32_t scratch = 0;
    GCPUTS(&c, 1, scratch);
    gcflush();
    GCPUTS(&c, 1, scratch);

    const int32_t noted = ask_interrupt();
    set_interrupt(0);
    char reply[kReplyLen];
    int32_t count = 0;
    int32_t status = 0;
    GCGETW(reply, kReplyLen, reply_timeout(kAnswerTimeout), count, status);
    // The answer is the character itself; how the reception ended (code 14
    // for the signal character, code 10 for silence) does not matter.
    set_interrupt(noted);

    const char xon = kXON;
    GCPUTS(&xon, 1, scratch);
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

    bool answered = false;
    for (int32_t n = 1; n <= kAttempts && !answered; ++n) answered = attempt(c);
    if (!answered) {
        ier = GCERR(15);
        return;
    }

    GCSLEEP(0.25f);
    gcflush();
    g_session.controller.readings_outstanding = 0;
    g_session.controller.override_value = 0;

    float angles[4];
    gcreada(angles, ier);
    if (ier != 0) return;

    notify_motion(0);
    if (c == kBEL) {
        int32_t scratch = 0;
        gcshutter(0, scratch);
    }
}

}  // namespace

void gcreset(int32_t &ier) {
    reset_with(kBEL, ier);
}

void gcsoftreset(int32_t &ier) {
    reset_with(kACK, ier);
}

}  // namespace gonioctl
