// The life of the link: choosing the port, opening it (line settings, echo
// handshake, opening commands), closing it; and the small identity and mode
// entry points beside them.
#include "ops/link.h"

#include "base/session.h"
#include "base/text.h"
#include "base/trace.h"
#include "protocol/line.h"
#include "protocol/query.h"
#include "protocol/splitter.h"
#include "transport/terminal.h"

namespace gonioctl {

namespace {

// An OS error number: the port or the device failed. The library's own
// values (facility 1101) come from a controller that is silent or confused.
bool is_os_error(int32_t status) {
    return status > 0 && (static_cast<uint32_t>(status) >> 16) == 0;
}

// A new link starts with nothing owed, no record begun and no cut line.
void start_afresh() {
    g_session.link.owed.forget();
    g_session.link.partial_len = 0;
    g_session.link.line_cut = false;
}

// Ends the link after the device failed during the open.
void abandon(int32_t &ier) {
    int32_t st = 0;
    COMCLOSE(st);
    start_afresh();
    if (tracing(1)) TraceLine("GCOPEN: device failed, status") << ier;
}

}  // namespace

void gcsetport(int32_t port, int32_t &ier) {
    if (port < 1) port = 1;
    if (port > 4) port = 4;
    COMSELECT(port - 1, ier);
    if (tracing(1)) TraceLine("GCSETPORT: #,ier ") << port << ier;
}

void gcopen(int32_t &ier) {
    // A link already open is closed first, so its descriptor is not leaked
    // and the open flag always describes the port just opened.
    if (link_open()) {
        int32_t st = 0;
        COMCLOSE(st);
    }

    start_afresh();
    COMOPEN(ier);
    if (!link_open()) return;

    static constexpr char kParity[] = "None";
    static constexpr char kFlow[] = "Xon/Xoff";
    COMSETUP(9600, 8, kParity, 4, 1.0f, kFlow, 8, ier);
    gcflush();

    // Make sure the controller does not echo; one more try after a flush.
    // A device that fails meanwhile (unplugged, hung up) ends the open with
    // its OS error; a controller that is merely silent does not.
    GCECHO(0, ier);
    if (ier != 0 && !is_os_error(ier)) {
        gcflush();
        GCECHO(0, ier);
    }
    if (is_os_error(ier)) return abandon(ier);

    GCPUT1("DL0\r", 4, ier);
    if (is_os_error(ier)) return abandon(ier);
    if (g_session.controller.gonio_type == 4) g_session.controller.need_update = 0;
    GCPUT1("DT1 W-7\r", 8, ier);
    if (is_os_error(ier)) return abandon(ier);
    // Otherwise only the opening of the port is reported; a silent or busy
    // controller shows itself at the next exchange.
    ier = 0;
}

void GCECHO(int32_t desired, int32_t &status) {
    status = 0;
    if (!link_open()) return;

    char reply[80];
    blank_fill(reply, 80);
    static constexpr char kProbe[8] = {'U', '0', ',', '0', '.', '0', '\r', ' '};
    GCQUERY(kProbe, 8, reply, 80, status);

    // The first record is the probe itself when the controller echoes.
    const bool echo = reply[0] == 'U' && reply[1] == '0' && reply[2] == ',' && reply[3] == '0';
    if (tracing(4)) {
        TraceLine("GCECHO >").text(kProbe, 6);
        TraceLine("GCECHO <").text(reply, 4);
        TraceLine("GCECHO =") << echo;
    }
    if (status != 0) return;

    int32_t count = 0;
    if (echo) {
        // The record read was the probe's echo; its answer follows.
        g_session.link.owed.owe_replies(1);
        receive_reply(reply, 80, reply_timeout(1.0f), count, status);
    }

    const bool want = desired != 0;
    if (echo != want) {
        // "W0" toggles the echo; while it is on, the command comes back.
        GCPUTS("W0\r", 3, status);
        if (echo && status == 0) {
            g_session.link.owed.owe_replies(1);
            receive_reply(reply, 80, reply_timeout(1.0f), count, status);
        }
    }
}

void gcclose(int32_t &ier) {
    ier = 0;
    if (link_open()) {
        COMCLOSE(ier);
        start_afresh();
    }
}

int32_t gc_is_open() {
    return link_open() ? 1 : 0;
}

int32_t gcset_goniometer(int32_t type) {
    const int32_t previous = g_session.controller.gonio_type;
    if (type < kGonioMin) type = kGonioMin;
    if (type > kGonioMax) type = kGonioMax;
    g_session.controller.gonio_type = type;
    return previous;
}

int32_t gcget_goniometer() {
    return g_session.controller.gonio_type;
}

int32_t gcget_controller_type() {
    return 1;
}

void gcoverride(int32_t value) {
    g_session.controller.override_value = link_open() ? value : 0;
}

}  // namespace gonioctl
