// SPDX-License-Identifier: LGPL-2.1-or-later
// The life of the link: choosing the port, opening it (line settings, echo
// handshake, opening commands), closing it; and the small identity and mode
// entry points beside them.
#include "ops/link.h"

#include <string_view>

#include "base/clock.h"
#include "base/errors.h"
#include "base/session.h"
#include "base/text.h"
#include "base/trace.h"
#include "ops/angle_reply.h"
#include "protocol/exchange.h"
#include "protocol/line.h"
#include "protocol/query.h"
#include "protocol/splitter.h"
#include "transport/port.h"

namespace gonioctl {

namespace {

// How long, and with what pauses, an open that a device server dropped is
// tried again.
constexpr double kReopenSeconds = 2.0;
constexpr double kFirstReopenPause = 0.01;
constexpr double kLongestReopenPause = 0.25;

// The echo probe, and how its echo starts.
constexpr std::string_view kProbe = "U0,0.0\r";
constexpr std::string_view kProbeEcho = "U0,0";
// A free controller's answer begins this soon after the probe went out;
// a later one comes from a controller that was busy.
constexpr float kIdleAnswer = 0.1f;

// A new link starts with nothing owed, no record begun and no cut line.
void start_afresh() {
    g_session.last_angles = LastAngles{};
    g_session.link.owed.forget();
    g_session.link.partial_len = 0;
    g_session.link.line_cut = false;
}

// Ends the link after the device or connection failed during the open.
void abandon(int32_t &ier) {
    if (link_open()) close_port();
    start_afresh();
    if (tracing(1)) TraceLine("GCOPEN: device failed, status") << ier;
}

// Opens the port and runs the opening handshake once.
void open_once(int32_t &ier) {
    start_afresh();
    ier = open_port();
    if (!link_open()) return;

    // A terminal whose settings cannot be written still opens, and the next
    // exchange shows whether the controller understands it; a device server
    // that does not take them has closed the link.
    ier = set_line({.baud = 9600, .data_bits = 8, .parity = 'N', .stop_bits = 1.0f, .flow = 'X'});
    if (!link_open()) return abandon(ier);
    flush_input();

    // Make sure the controller does not echo; one more try after a flush.
    // A device that fails meanwhile (unplugged, hung up) ends the open with
    // its OS error; a controller that is merely silent does not.
    ier = echo_handshake(false);
    if (ier != 0 && !is_os_value(ier)) {
        flush_input();
        ier = echo_handshake(false);
    }
    if (is_os_value(ier)) return abandon(ier);

    ier = send_line("DL0\r");
    if (is_os_value(ier)) return abandon(ier);
    if (g_session.controller.gonio_type == 4 && !g_session.controller.angles_lost)
        g_session.controller.need_update = 0;
    ier = send_line("DT1 W-7\r");
    if (is_os_value(ier)) return abandon(ier);
    // Otherwise only the opening of the port is reported; a silent or busy
    // controller shows itself at the next exchange. Probes it did not answer
    // went to a controller that was off (their answers never come) or busy
    // with work of another user (they come when it ends): either way they
    // are given up, and the next exchange settles the line first.
    OwedReplies &owed = g_session.link.owed;
    if (!owed.empty()) owed.give_up_through(owed.size() - 1);
    ier = 0;
}

// The probe's answer is an angle record like any other: kept as the last
// one seen, so that a client need not ask again at once.
void keep_probe_angles(std::string_view record) {
    float angles[4];
    int32_t word1 = 0, word2 = 0;
    if (form_of(record) == ReplyForm::Angles && read_drive_angles(record, angles, word1, word2))
        note_angle_record(angles, word1, word2);
}

// Reads on until the connection closes (its status) or seconds have passed
// without it (0).
int32_t wait_for_close(double seconds) {
    const double deadline = deadline_after(seconds);
    for (;;) {
        char record[80];
        int32_t count = 0;
        const int32_t status = receive_record_by(record, deadline, count);
        if (status == kNoRecordYet) return 0;
        if (status != 0 && status != GC_ERR_OVERFLOW) return status;
    }
}

// Takes records until a marker's echo has come (within seconds): the last
// angle record before it is the newest word of the controller.
int32_t take_through_marker(double seconds) {
    const double deadline = deadline_after(seconds);
    OwedReplies &owed = g_session.link.owed;
    while (!owed.in_step() || owed.marker_pending()) {
        char record[80];
        int32_t count = 0;
        const int32_t status = receive_record_by(record, deadline, count);
        if (status == kNoRecordYet) return raise_error(GC_ERR_TIMEOUT);
        if (status != 0) return status;
        const std::string_view text(record, static_cast<std::size_t>(count));
        if (count <= 0 || text.back() != '\r') return raise_error(GC_ERR_INTERRUPTED);
        if (account_record(form_of(text)) == OwedReplies::Owner::Marker) {
            if (owed.in_step() && !owed.marker_pending()) break;
            continue;
        }
        keep_probe_angles(text);
    }
    return 0;
}

}  // namespace

void set_port(int32_t port, int32_t &ier) {
    if (port < 1) port = 1;
    if (port > 4) port = 4;
    ier = select_port(port - 1);
    if (tracing(1)) TraceLine("GCSETPORT: #,ier ") << port << ier;
}

void open_link(int32_t &ier) {
    // A link already open is closed first, so its descriptor is not leaked
    // and the open link always is the port just opened.
    if (link_open()) close_port();

    // A device server may drop a connection while it still closes the one
    // before (the previous client's, whichever process that was): such an
    // open is tried again, with growing pauses, for a short while. A server
    // that still says its port is in use is reported as a local device held
    // by another program is.
    const double give_up_at = monotonic_seconds() + kReopenSeconds;
    double pause = kFirstReopenPause;
    for (;;) {
        open_once(ier);
        if (ier != GC_OS_CONNECTION_LOST || !port_is_networked()) return;
        // A device server that cannot open its device will not on a retry.
        if (server_said_open_failure()) {
            ier = GC_OS_NET_DEVICE_DOWN;
            return;
        }
        if (monotonic_seconds() + pause > give_up_at) break;
        if (tracing(3)) TraceLine("GCOPEN: connection dropped during the open, again in") << pause;
        pause_for(static_cast<float>(pause));
        pause = pause * 2.0 < kLongestReopenPause ? pause * 2.0 : kLongestReopenPause;
    }
    if (server_said_in_use()) ier = GC_OS_ACCESS_DENIED;
}

int32_t echo_handshake(bool echo_wanted) {
    if (!link_open()) return 0;

    // A probe tried before this one got no answer in its time: it is given
    // up, so that this one is waited for in full.
    OwedReplies &owed = g_session.link.owed;
    if (owed.first_expected() >= 0) owed.give_up_through(owed.size() - 1);

    // The probe is an angle request; the first record that comes back for
    // it is its echo when the controller echoes, else its answer. A
    // controller that is free answers at once; one that answers late was
    // busy, perhaps with another user's work, whose records may have come
    // first.
    flush_input();
    int32_t status = send_request_commands(kProbe, 1, ReplyForm::Angles,
                                           reply_timeout(kQueryTimeout));
    const bool at_once = status == 0 && more_within(reply_timeout(kIdleAnswer));
    bool echo = false;
    char reply[80];
    int32_t count = 0;
    if (status == 0) status = receive_answer(reply, count, kProbeEcho, &echo);
    if (tracing(4)) {
        TraceLine("GCECHO >") << std::string_view("U0,0.0");
        TraceLine("GCECHO <") << (echo ? kProbeEcho : as_text(reply).substr(0, 4));
        TraceLine("GCECHO =") << echo;
    }
    if (status != 0) return status;
    const std::string_view answer(reply, static_cast<std::size_t>(count));
    // A device server that turns the connection away says so in words of
    // its own and closes it: the close is the open's failure.
    if (!echo && form_of(answer) != ReplyForm::Angles && port_is_networked()) {
        const int32_t dropped = wait_for_close(reply_timeout(kEchoAnswerTimeout));
        if (dropped != 0) return dropped;
    }
    keep_probe_angles(answer);

    if (echo != echo_wanted) {
        // "W0" toggles the echo; while it is on, the command comes back,
        // and that echo marks the end of what came before it.
        if (!echo) return send_line("W0\r");
        owed.mark_out_of_step();
        status = send_echo_off();
        if (status == 0) status = take_through_marker(kEchoAnswerTimeout);
        return status;
    }
    // The controller was busy: the rest of another user's run may still
    // come, the probe's own answer last. A marker ends it.
    if (!at_once) {
        owed.mark_out_of_step();
        status = send_marker();
        if (status == 0) status = take_through_marker(reply_timeout(kQueryTimeout));
    }
    return status;
}

void close_link(int32_t &ier) {
    ier = 0;
    if (link_open()) {
        ier = close_port();
        start_afresh();
    }
}

int32_t set_goniometer_type(int32_t type) {
    const int32_t previous = g_session.controller.gonio_type;
    if (type < kGonioMin) type = kGonioMin;
    if (type > kGonioMax) type = kGonioMax;
    g_session.controller.gonio_type = type;
    return previous;
}

int32_t goniometer_type() {
    return g_session.controller.gonio_type;
}

int32_t controller_type() {
    return 1;
}

void set_override(int32_t value) {
    g_session.controller.override_value = link_open() ? value : 0;
}

}  // namespace gonioctl
