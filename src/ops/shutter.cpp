// SPDX-License-Identifier: LGPL-2.1-or-later
// Shutter and attenuator. The shutter is output line 1 and the attenuator
// line 4; line 3 is switched on before either opens and, in a full close,
// switched off 10 ms after the shutter has shut. The library only sends the
// commands: a shutter that does not follow shows up later in the status
// words of an angle reply.
#include "ops/shutter.h"

#include <algorithm>
#include <string_view>

#include "base/callbacks.h"
#include "base/clock.h"
#include "base/format.h"
#include "base/session.h"
#include "base/text.h"
#include "ops/values.h"
#include "protocol/exchange.h"
#include "protocol/line.h"
#include "protocol/splitter.h"

namespace gonioctl {

namespace {

using Command = char[32];

// Closing modes: 0 is the full close, -9999 shuts line 1 alone.
bool is_closing(int32_t mode) {
    return mode == 0 || mode == -9999;
}

std::string_view shutter_text(int32_t mode) {
    if (mode == 0) return "W-1,WA 10,W-3\r";
    if (mode == -9999) return "W-1\r";
    if (mode == 9999) return "W+3\r";
    return "W+3,W+1\r";
}

// The attenuated opening switches line 4 on where the shutter's switches
// line 1; the special modes send the same as for the shutter.
std::string_view attenuator_text(int32_t mode) {
    if (is_closing(mode) || mode == 9999) return shutter_text(mode);
    return "W+3,W+4\r";
}

// Starts a delayed command with its ('WA',I6,',') prefix. A delay wider than
// its six characters would go out as "WA******", which the controller takes
// as no wait at all: the shutter would move at once. Such a delay is
// refused (false, ier GC_OS_INVALID_PARAMETER) whether or not the link is
// open: nothing is sent or stored and no callback is called.
bool start_delayed(Command &command, int32_t delay, int32_t &ier) {
    if (!fits(delay, kShutterDelayField)) {
        ier = GC_OS_INVALID_PARAMETER;
        return false;
    }
    FieldWriter(command).lit("WA").i(delay, kShutterDelayField.w).lit(",");
    return true;
}

// Tells the host the shutter and attenuator states a line just sent leaves
// (-1: not that one). Behind work still owed (an un-waited drive), the line
// is carried out only after it: the host hears it then, after what that
// work reports, and not before.
void report(int32_t shutter, int32_t attenuator) {
    OwedReplies &owed = g_session.link.owed;
    if (link_open() && owed.busy_ahead()) {
        owed.add_note(shutter, attenuator);
        return;
    }
    if (shutter >= 0) notify_shutter(shutter);
    if (attenuator >= 0) notify_attenuator(attenuator);
}

// Stores the attenuator flag while the link is open.
void set_attenuator_flag(int32_t value) {
    if (link_open()) g_session.shutter.attenuator = value;
}

// Sends the mode's command after the prefix the command already holds and,
// once the controller has it, records the new shutter state.
void shutter_send(int32_t mode, Command &command, int32_t &ier) {
    ier = 0;
    if (!link_open()) return;
    append_command(shutter_text(mode), command);
    ier = send_line(as_text(command));
    if (ier != 0) return;
    // The controller waits the delay (and 10 ms more when it closes fully)
    // before it answers anything else.
    note_work((std::max(g_session.shutter.delay_ms, 0) + (mode == 0 ? 10 : 0)) / 1000.0);
    if (!is_closing(mode)) {
        g_session.shutter.open_time = monotonic_seconds();
        report(1, -1);
        g_session.shutter.open = 1;
    } else {
        report(0, 0);
        g_session.shutter.open = 0;
        set_attenuator_flag(0);
    }
}

}  // namespace

void switch_shutter(int32_t mode, int32_t &ier) {
    Command command;
    blank_fill(command);
    g_session.shutter.delay_ms = 0;
    shutter_send(mode, command, ier);
}

void switch_shutter_delayed(int32_t mode, int32_t delay, int32_t &ier) {
    Command command;
    if (!start_delayed(command, delay, ier)) return;
    g_session.shutter.delay_ms = delay;
    shutter_send(mode, command, ier);
}

void shutter_status(int32_t &state, float &seconds) {
    state = 0;
    seconds = 0.0f;
    if (!link_open()) return;
    state = g_session.shutter.open;
    // Before any opening the count runs from midnight, on the time of day.
    const double open_for = g_session.shutter.open_time < 0.0
                                ? seconds_of_day()
                                : seconds_since(g_session.shutter.open_time);
    const double t = open_for - g_session.shutter.delay_ms * 0.001;
    seconds = t < 0.0 ? 0.0f : static_cast<float>(t);
}

void open_attenuated(int32_t &ier) {
    ier = 0;
    if (!link_open()) return;
    switch_shutter(1, ier);
    if (ier != 0) return;
    ier = send_commands("W+4\r");
    if (ier != 0) return;
    report(-1, 1);
    g_session.shutter.attenuator = 1;
}

void attenuator_status(int32_t &state) {
    state = link_open() ? g_session.shutter.attenuator : 0;
}

void switch_attenuator_delayed(int32_t mode, int32_t delay, int32_t &ier) {
    Command command;
    if (!start_delayed(command, delay, ier)) return;
    append_command(attenuator_text(mode), command);
    ier = send_line(as_text(command));
    if (ier != 0) return;
    note_work((std::max(delay, 0) + (mode == 0 ? 10 : 0)) / 1000.0);
    const int32_t state = is_closing(mode) ? 0 : 1;
    report(state, state);
}

}  // namespace gonioctl
