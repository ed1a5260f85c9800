// Detector signal (output line 7) and the timed exposure sequences.
//
// A sequence is written into an 80-character blank-filled buffer followed by
// a carriage return and handed to GCPUT1 as one 81-character line: GCPUT1
// sends up to the last non-blank character, and that is the CR, so the
// controller receives the blanks that fill the buffer as well. The controller
// carries out the waits itself; nothing here reads a reply or touches the
// shutter and attenuator state kept by the shutter routines, even though the
// sequences open and close the shutter.
#include "ops/detector.h"

#include "base/format.h"
#include "base/session.h"
#include "protocol/line.h"
#include "protocol/splitter.h"

namespace gonioctl {

namespace {

// Width of a wait time in a sequence; a time that does not fit is sent as
// nine '*' and left for the controller to refuse.
constexpr int32_t kTimeWidth = 9;

// A sequence: 80 characters and the CR.
using Sequence = char[kSequenceLen + 1];

void send_sequence(Sequence &buf) {
    buf[kSequenceLen] = '\r';
    int32_t status = 0;  // GCPUT1 reports nothing worth passing on here
    GCPUT1(buf, kSequenceLen + 1, status);
}

// Switches the detector signal with a 4-character line ("W+7" or "W-7"
// and the CR) while the link is open.
void switch_signal(const char *line, int32_t &ier) {
    ier = 0;
    if (!link_open()) return;
    GCPUTS(line, 4, ier);
}

}  // namespace

void gcenable_det(int32_t &ier) {
    switch_signal("W+7\r", ier);
}

void gcdisable_det(int32_t &ier) {
    switch_signal("W-7\r", ier);
}

void gcdettype() {
    static constexpr char kDetType[] = "DT1 W-7\r";
    int32_t status = 0;
    GCPUT1(kDetType, 8, status);
}

void gcenwaitsh_det(int32_t lead, int32_t exposure, int32_t trail) {
    if (!link_open()) return;
    Sequence seq;
    FieldWriter(seq, kSequenceLen)
        .lit("W+7,WA")
        .i(lead, kTimeWidth)
        .lit(",W+3,W+1,WA")
        .i(exposure, kTimeWidth)
        .lit(",W-1, WA")
        .i(trail, kTimeWidth)
        .lit(",W-7");
    send_sequence(seq);
}

void gcenwaitdis_det(int32_t gate) {
    if (!link_open()) return;
    Sequence seq;
    FieldWriter(seq, kSequenceLen).lit("W+7, WA").i(gate, kTimeWidth).lit(", W-7");
    send_sequence(seq);
}

void gcenwaitat_det(int32_t lead, int32_t exposure, int32_t trail) {
    // No link test of its own: with the link closed GCPUT1 sends nothing.
    Sequence seq;
    FieldWriter(seq, kSequenceLen)
        .lit("W+7, WA")
        .i(lead, kTimeWidth)
        .lit(",W+3,W+4,WA")
        .i(exposure, kTimeWidth)
        .lit(",W-1, WA")
        .i(trail, kTimeWidth)
        .lit(",W-7");
    send_sequence(seq);
}

}  // namespace gonioctl
