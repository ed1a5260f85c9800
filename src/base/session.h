// SPDX-License-Identifier: LGPL-2.1-or-later
// The session: everything the library keeps from one call to the next, in
// one library-wide record (the entry points carry no handle). It is
// constant-initialised with its load values; nothing here runs at start-up
// or allocates. Beside it, the hooks record holds the settings that only
// tests change.
#pragma once

#include <cstdint>

#include "base/owed.h"
#include "gonioctl.h"

namespace gonioctl {

// Goniometer types: 3 is the only type with a chi circle, 4 the fine one.
inline constexpr int32_t kGonioMin = 2;
inline constexpr int32_t kGonioMax = 4;

// Longest record part kept between two readers (the largest reply buffer).
inline constexpr int32_t kPartialRecordLen = 132;

// Longest device setting of a port (a path, or a device server's address),
// with its terminating NUL.
inline constexpr int32_t kDeviceSettingLen = 4096;

// Length of the drive line kept for the queue flush.
inline constexpr int32_t kDriveBufferLen = 120;

// What the library knows of the controller.
struct ControllerState {
    float angles[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // stored angle set, 0..360 degrees
    int32_t need_update = 1;                     // nonzero: update angles before driving
    // A homing was interrupted: the circle's angle is lost, and the
    // need-update flag stays set until the angles are updated (or the host
    // sets the flag itself), whatever the angles read.
    bool angles_lost = false;
    int32_t override_value = 0;                  // host's last override request
    int32_t readings_outstanding = 0;            // -nreadings while counting, up to 0
    int32_t reading_number = 0;                  // 1 at the counting command, counted up
    int32_t readings_received = 0;               // 0 at the counting command, counted up
    int32_t gonio_type = 3;                      // 2..4, written only by gcset_goniometer
};

// Index in the host's arrays (angles, speeds) of an axis number of the
// commands (GC_CIRCLE_2THETA .. GC_CIRCLE_CHI, GC_AXIS_STAGE), and back. A
// motion mask has bit 1 << index for each moving circle.
constexpr int32_t axis_index(int32_t axis) {
    return axis - GC_CIRCLE_2THETA;
}
constexpr int32_t axis_number(int32_t index) {
    return GC_CIRCLE_2THETA + index;
}
// The index of each circle in the host's arrays.
inline constexpr int32_t kTwoTheta = axis_index(GC_CIRCLE_2THETA);
inline constexpr int32_t kOmega = axis_index(GC_CIRCLE_OMEGA);
inline constexpr int32_t kPhi = axis_index(GC_CIRCLE_PHI);
inline constexpr int32_t kChi = axis_index(GC_CIRCLE_CHI);

// Number of circles in use: 4 on the type with a chi circle, else 3.
inline int32_t circles_in_use(const ControllerState &s) {
    return s.gonio_type == 3 ? 4 : 3;
}

// The controller link. The port is open exactly while fd holds a
// descriptor; what the descriptor is (a terminal, a connection to a device
// server) and the bytes received from it are the transport's own record.
struct LinkState {
    int fd = -1;                  // descriptor of the open port, -1 when none
    char port_name[6] = "COM1:";  // device the next gcopen opens, NUL-terminated
    // The device of COM1..COM4 set by the host (gcx_set_device), NUL-terminated;
    // empty: GONIOCTL_COMn, else the default device, decides at the open.
    char devices[4][kDeviceSettingLen] = {};
    // A write gave up because the line stayed held by XOFF; the next writes
    // then try once without waiting. Cleared by a write that goes through.
    bool write_stalled = false;
    uint64_t bytes_written = 0;  // data bytes the port accepted since load (tests wait on it)
    uint64_t bytes_read = 0;     // received data bytes taken by readers since load (tests wait on it)

    OwedReplies owed;  // replies still to come for requests already sent
    // The start of a record whose reader gave up before its CR came (a
    // time-out or the host's interruption): the next reader goes on with it.
    char partial[kPartialRecordLen] = {};
    int32_t partial_len = 0;
    // Part of a command line went out and the rest could not: the controller
    // holds a fragment that the next command would extend. Nothing but a
    // reset character is sent until a reset or a new open clears it.
    bool line_cut = false;
};

// The nine host callback slots, empty at load.
struct CallbackSlots {
    gc_angles_cb angles = nullptr;
    gc_motion_cb motion = nullptr;
    gc_shutter_cb shutter = nullptr;
    gc_attenuator_cb attenuator = nullptr;
    gc_spare_cb spare = nullptr;
    gc_interrupt_cb interrupt = nullptr;
    gc_idle_cb idle = nullptr;
    gc_set_interrupt_cb set_interrupt = nullptr;
    gc_trace_cb trace = nullptr;
};

// The trace level, read from the environment on first use and kept.
struct TraceLevel {
    int32_t level = 0;  // valid once level_read is set
    bool level_read = false;
};

// Limit pairs in degrees. A circle pair of 0.0/0.0 leaves the circle
// unrestricted; the coupled pair bounds omega minus 2-theta.
struct LimitsBlock {
    float coupled_high = 58.0f;
    float coupled_low = -58.0f;
    float chi_high = 0.0f;
    float chi_low = 0.0f;
    float phi_high = 0.0f;
    float phi_low = 0.0f;
    float omega_high = 57.5f;
    float omega_low = -57.5f;
    float tth_high = 110.0f;
    float tth_low = -110.0f;
};

// What the library knows of the shutter and attenuator.
struct ShutterState {
    int32_t open = 0;         // 1 after an opening command was sent, 0 after a closing one
    double open_time = -1.0;  // monotonic clock when the last opening command went out;
                              // negative before any opening
    int32_t delay_ms = 0;     // delay of the last delayed command (0 after gcshutter)
    int32_t attenuator = 0;   // 1 after gcinat, 0 after a closing command
};

// The record of the last drive request. The drive requests are its only
// writers; the queue flush re-sends its line and reports its mask again.
struct DriveState {
    float targets[4] = {0.0f, 0.0f, 0.0f, 0.0f};   // requested angles reduced into 0..360
    float speeds[4] = {0.0f, 0.0f, 0.0f, 0.0f};    // copy of the speeds argument
    float cut_refs[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // angle a move must not pass through
    float deltas[4] = {0.0f, 0.0f, 0.0f, 0.0f};    // signed distance of the last plain move
    int32_t moving_mask = 0;                       // bit 2^k: circle k+1 commanded to move
    char buffer[kDriveBufferLen] = {};             // closing line; all NUL (empty) at load
    // What the request planned (gcx_planned_motion): the angles it started
    // from, each circle's commanded travel and speed, and the seconds it
    // expects the work to take; line_seconds is the part of the kept line
    // (sent again by the queue flush).
    float start[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float travel[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float sent_speeds[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    double seconds = 0.0;
    double line_seconds = 0.0;
    // Where each circle should stand once the kept line has been carried
    // out (0..360): the start, the distances as written, a rewind, a full
    // turn. Valid while ends_known is set (a request that built a line).
    float ends[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    bool ends_known = false;
};

// How the last drive ended, as gcx_drive_result reports it (GCX_DRIVE_...):
// for a drive that missed, the first circle off its end, that end and where
// the circle stands. settled: the line was carried out but its angle reply
// never came; the next angle record tells where the circles stopped.
struct DriveOutcome {
    int32_t state = GCX_DRIVE_NONE;
    int32_t circle = 0;
    float end = 0.0f;
    float stands = 0.0f;
    bool settled = false;
};

// Whether this process has made a drive, and whether the host was told it
// ended (motion_cb with 0).
enum class DriveEnded : uint8_t { None, Running, Reported };

// The two controller waits of a drive line, and the host's add-time.
struct DriveFlags {
    int32_t lead_delay = 0;   // ms after the gate opens, before the shutter
    int32_t trail_delay = 0;  // ms after the scan, before the gate closes
    int32_t add_time = 0;     // stored for the host only
};

// Records of the current drive that another exchange had to take before it
// could send its own request (the controller answers in order): what the
// next drive wait reports instead of waiting for records already taken.
struct TakenRecords {
    bool any = false;          // some record of the drive was taken
    int32_t ier = 0;           // the first failure among its records, or how it ended
    bool has_reading = false;  // a reading or "ST" value not yet handed to a wait
    int32_t reading = 0;
};

// The last angle record this process read from the controller, by any
// call (the open's probe, an angle read, the end of a drive), and when.
struct LastAngles {
    bool valid = false;
    float angles[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // 0..360
    int32_t words[2] = {0, 0};
    double at = 0.0;  // monotonic clock
};

struct Session {
    ControllerState controller;
    LastAngles last_angles;
    LinkState link;
    CallbackSlots callbacks;
    TraceLevel trace;
    // Decimal points every angle reply must carry, learnt from the first good one.
    int32_t angle_points = 0;
    // The detector-distance stage: -1 not decided yet, then 0 (absent) or 1.
    int32_t stage_flag = -1;
    // Where the stage stands as far as the library knows (in the host's
    // unit): read, told or driven to; stage_known is false before that.
    float stage_position = 0.0f;
    bool stage_known = false;
    LimitsBlock limits;
    ShutterState shutter;
    DriveState drive;
    DriveOutcome outcome;
    DriveEnded drive_ended = DriveEnded::None;
    DriveFlags flags;
    TakenRecords taken;
    // Code of the last refusal read from the generator (0 before any).
    int32_t generator_refusal = 0;
    // The need-update flag as homing last learnt it: it is only refreshed
    // while the link is open.
    int32_t homing_need_update = 0;
};

// Settings that only tests change, to try long waits without waiting.
struct Hooks {
    // How long one write waits for a byte held back by the controller's
    // XOFF before it reports a failure (seconds).
    float write_hold_seconds = 10.0f;
    // Factor on the time-outs the library chooses itself (not the host's).
    float timeout_scale = 1.0f;
    // How many batches the input flush discards (each followed by a
    // 0.1-second pause) before it gives up on a line that never falls
    // quiet: about five seconds.
    int32_t flush_passes = 50;
    // How long an exchange waits for a reply still owed whose time has
    // passed before it gives it up (late or lost) and goes on, and how long
    // a marker's echo is waited for after the work sent before it.
    double grace_seconds = 0.5;
    // Seconds added to the time of day (a step of the wall clock), and to
    // the monotonic clock (time passing at once).
    double day_clock_shift = 0.0;
    double monotonic_shift = 0.0;
};

extern constinit Session g_session;
extern constinit Hooks g_hooks;

// True while the serial port is open: the one record of an open link.
inline bool link_open() {
    return g_session.link.fd >= 0;
}

}  // namespace gonioctl
