// SPDX-License-Identifier: LGPL-2.1-or-later
// What the command files share beyond their registrations: the drive (which
// the moves, the scans and the narrated demo run too), counting where the
// circles stand, and what another run that holds the port says it sees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command.h"

namespace gonioctl::cli {

struct DriveRequest {
    AngleSet target;
    std::vector<float> speeds;  // degrees per second: one for all circles, or four
    bool oscillate = false;
    bool rotate_phi = false;
    bool gate = false;
    bool shutter = false;
    bool attenuator = false;
    bool rewind = false;
    int32_t count = 0;        // readings of the counting command (type 3)
    float count_value = 1.0;  // its real field
    int32_t readings = 0;     // oscillation: readings over the whole scan
    std::optional<int32_t> lead_ms, trail_ms;
    int32_t extra_flags = 0;  // raw flag bits added to the above
    std::optional<float> timeout;  // seconds; default: 300, or longer for a long move
    bool no_wait = false;
    const char *command = "drive";  // the name failures are reported under
    bool quiet = false;             // no start and end lines (a scan's own moves)
    // A counted drive writes its readings into this scan data file (with
    // the title), none when empty.
    std::string file;
    std::string title;
};

// What a waited drive ended with.
struct DriveResult {
    float angles[4] = {0, 0, 0, 0};  // where the circles stand (the closing reply)
    std::vector<double> readings;
    double elapsed = 0;
};

bool cmd_drive(Session &s, const DriveRequest &r, DriveResult *result = nullptr);

// Counts seconds where the circles stand (the counting command, nothing to
// move, type 3); with shutter the shutter is open only while it counts.
// counts: the reading; angles: where the circles stand.
bool count_here(Session &s, const char *command, double seconds, bool shutter, double &counts,
                float *angles);

// The record of a move this run starts now (what, summary, expected
// seconds), the circles where the library last saw them; the caller fills in
// what moves.
MoveRecord new_move(Session &s, const std::string &what, const std::string &summary,
                    double seconds);

// The progress lines of a move: each moving circle on the way the library
// estimates (gcx_estimate_angles), the stage at its speed.
std::vector<ProgressItem> move_items(const MoveRecord &m);

// Reports a motion command's failure, with a hint where the fix is known.
void report_motion_failure(Session &s, const char *command, int32_t ier);

// What can be known of the circles without the controller, while another
// run holds the port or a move another run left running is under way (the
// controller answers only once it is over): the angles the holder last read,
// or where the move should stand now; the shutter when the holder last
// asked the controller.
struct OtherView {
    float angles[4] = {0, 0, 0, 0};  // 0..360
    bool have_angles = false;
    bool estimated = false;  // from a move, not read
    double age = 0;          // seconds since the holder read them
    bool have_shutter = false;
    bool shutter = false, attenuator = false;
    bool motion = false;     // a move goes on
    bool holder = false;     // from a run that holds the port (else a record)
    long run = 0;            // that run, or the run that started the move
    std::string source;      // "run 1234 (gonioctl drive)", "the drive of run 1234"
};
OtherView holder_view(const HolderReply &r);
// The view while another run holds the port or a recorded move goes on;
// nothing when the controller is to be asked.
std::optional<OtherView> view_elsewhere(Session &s);

// The default scan data file: scans_YYYYMMDD.dat in the current folder.
std::string default_scan_file();

}  // namespace gonioctl::cli
