// SPDX-License-Identifier: LGPL-2.1-or-later
// Detector signal (output line 7) and the timed exposure sequences.
//
// A sequence is written into an 80-character blank-filled buffer followed by
// a carriage return and sent as one 81-character line: the line goes out
// up to its last non-blank character, and that is the CR, so the
// controller receives the blanks that fill the buffer as well. The controller
// carries out the waits itself; nothing here reads a reply or touches the
// shutter and attenuator state kept by the shutter routines, even though the
// sequences open and close the shutter.
#include "ops/detector.h"

#include <initializer_list>
#include <string_view>

#include "base/format.h"
#include "base/session.h"
#include "base/text.h"
#include "ops/values.h"
#include "protocol/exchange.h"
#include "protocol/line.h"
#include "protocol/splitter.h"

namespace gonioctl {

namespace {

// Length of a sequence; the line sent adds one CR.
constexpr std::size_t kSequenceLen = 80;
// Width of a wait time in a sequence; a time that does not fit is sent as
// nine '*' and left for the controller to refuse.
constexpr int32_t kTimeWidth = kSequenceTimeField.w;

// A sequence: 80 characters and the CR.
using Sequence = char[kSequenceLen + 1];

// The sequence has no status to report: the entry points have none. The
// controller carries it out for its milliseconds before it answers
// anything else.
void send_sequence(Sequence &buf, double ms) {
    buf[kSequenceLen] = '\r';
    if (send_line(as_text(buf)) == 0) note_work(ms / 1000.0);
}

// The milliseconds a sequence's waits take (a negative one counts as none).
double wait_ms(std::initializer_list<int32_t> times) {
    double sum = 0.0;
    for (const int32_t t : times) sum += t > 0 ? t : 0;
    return sum;
}

// Switches the detector signal ("W+7" or "W-7" and the CR) while the link
// is open.
void switch_signal(std::string_view line, int32_t &ier) {
    ier = 0;
    if (!link_open()) return;
    ier = send_commands(line);
}

}  // namespace

void enable_detector(int32_t &ier) {
    switch_signal("W+7\r", ier);
}

void disable_detector(int32_t &ier) {
    switch_signal("W-7\r", ier);
}

void send_detector_type() {
    send_line("DT1 W-7\r");
}

void exposure_sequence(int32_t lead, int32_t exposure, int32_t trail) {
    if (!link_open()) return;
    Sequence seq;
    FieldWriter({seq, kSequenceLen})
        .lit("W+7,WA")
        .i(lead, kTimeWidth)
        .lit(",W+3,W+1,WA")
        .i(exposure, kTimeWidth)
        .lit(",W-1, WA")
        .i(trail, kTimeWidth)
        .lit(",W-7");
    send_sequence(seq, wait_ms({lead, exposure, trail}));
}

void gate_sequence(int32_t gate) {
    if (!link_open()) return;
    Sequence seq;
    FieldWriter({seq, kSequenceLen}).lit("W+7, WA").i(gate, kTimeWidth).lit(", W-7");
    send_sequence(seq, wait_ms({gate}));
}

void attenuated_exposure_sequence(int32_t lead, int32_t exposure, int32_t trail) {
    // No link test of its own: with the link closed nothing is sent.
    Sequence seq;
    FieldWriter({seq, kSequenceLen})
        .lit("W+7, WA")
        .i(lead, kTimeWidth)
        .lit(",W+3,W+4,WA")
        .i(exposure, kTimeWidth)
        .lit(",W-1, WA")
        .i(trail, kTimeWidth)
        .lit(",W-7");
    send_sequence(seq, wait_ms({lead, exposure, trail}));
}

}  // namespace gonioctl
