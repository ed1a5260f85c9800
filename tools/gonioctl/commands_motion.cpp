// SPDX-License-Identifier: LGPL-2.1-or-later
// Driving, counting where the circles stand, homing, encoder set and manual
// mode.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "commands.h"
#include "gonioctl.h"
#include "scan.h"

namespace gonioctl::cli {

// Called by report_motion_failure when the library answers a drive with GC_ERR_NEED_UPDATE and the
// run was not interrupted.
void report_need_update(Session &s);

namespace {

// Wait limit when no --timeout is given. wait_for_drive takes the larger of this and the estimate
// plus kTimeoutMargin: an estimate of 100 s gives 300 s, one of 400 s gives 460 s.
constexpr float kDefaultTimeout = 300.0f;  // seconds
// Added to the estimate so that a move whose estimate is near or past kDefaultTimeout still gets
// time to finish.
constexpr double kTimeoutMargin = 60.0;    // beyond the estimated time of a long move
// Steps of the estimate taken for the progress lines.
constexpr int kTrackSteps = 120;

// What the library planned for the drive it sent: for each circle where it
// started, its target, its signed travel and its speed (controller units).
struct Plan {
    // Indexed by circle number minus one. gcx_planned_motion fills them in controller units, so
    // speeds still need the session's time factor before they mean real degrees per second.
    float start[4], target[4], travel[4], speed[4];
    // Bit k set when circle k+1 is part of the drive; every loop over the plan skips circles whose
    // bit is clear.
    int32_t mask = 0;
    // The library's duration in controller time; cmd_drive divides it by time_factor to get the
    // real seconds it shows and waits on.
    float seconds = 0;
};

// Reads the plan of the drive last sent, so cmd_drive calls it only after gcdrsc has succeeded.
Plan planned() {
    Plan p;
    gcx_planned_motion(p.start, p.target, p.travel, p.speed, &p.mask, &p.seconds);
    return p;
}

// Builds the one-line summary from the start in display angles plus the raw travel. A shown start
// of 10 with travel 5 gives "omega 10.000 -> 15.000". With no masked circle it gives "nothing to
// move".
std::string moves_text(const MoveRecord &m) {
    float from[4];
    display_angles(m.from, from);
    std::string out;
    for (int k = 0; k < 4; ++k) {
        if (!(m.mask & (1 << k))) continue;
        if (!out.empty()) out += ", ";
        out += format("%s %.3f -> %.3f", circle_name(k + 1), from[k], from[k] + m.travel[k]);
    }
    return out.empty() ? "nothing to move" : out;
}

// The drive a plan makes, as the progress lines and the other runs see it:
// speeds in real degrees per second.
MoveRecord plan_record(Session &s, const Plan &plan, double estimate, const char *what) {
    // new_move sets from and to to the current angles; the loop below replaces both with the
    // plan's values.
    MoveRecord m = new_move(s, what, "", estimate);
    for (int k = 0; k < 4; ++k) {
        m.from[k] = plan.start[k];
        m.to[k] = plan.target[k];
        m.travel[k] = plan.travel[k];
        // Controller speed times the time factor gives real degrees per second: 2 at factor 0.5
        // shows as 1 deg/s. This matches the estimate, which divides plan seconds by the same
        // factor.
        m.speed[k] = static_cast<float>(plan.speed[k] * s.time_factor());
    }
    // Without the plan's mask, move_items and moves_text would show every circle, moving or not.
    m.mask = plan.mask;
    m.summary = moves_text(m);
    return m;
}

// The drive's values as the library would send them; a value that would go
// out as another number is a wrong command line.
bool values_good(Session &s, const DriveRequest &r, const float *speeds, int32_t nreadings,
                 int32_t mode, int32_t flags) {
    // argument names which value the library rejected, and why carries its reason. Both are filled
    // only when ier is non-zero.
    int32_t argument = 0, ier = 0;
    char why[160] = "";
    // Runs the library's own checks on the exact values gcdrsc would get, so a bad command line
    // fails before anything is sent.
    gcx_check_drive(r.target.v, nreadings, r.count_value, speeds, mode, flags, &argument, why,
                    sizeof why, &ier);
    if (ier == 0) return true;
    char what[64] = "";
    gcx_argument_text(argument, what, sizeof what);
    // Falls back to "a value" when the library has no name for the argument number.
    std::string text = *what ? what : "a value";
    // Arguments 11 to 14 map to speeds[0] to speeds[3], so the offending speed is shown: argument
    // 12 prints speeds[1].
    if (argument >= 11 && argument <= 14) text += format(" %g", speeds[argument - 11]);
    // Reported as a usage error, not a controller failure, because nothing has gone out yet.
    s.fail(r.command, text + " " + why, kKindUsage);
    return false;
}

// After a drive failed once it had gone out: what moved, and where the
// circles stand now.
void report_after_failure(Session &s, const Plan &p) {
    // Only the masked circles are compared, so circles outside the drive are neither listed as
    // moved nor as still.
    float now[4];
    // If the angles cannot be read, the notice says so and no moved or still lists are built.
    if (!s.read_angles_held(now)) {
        s.out().notice("where the circles stand is unknown: the angles could not be read");
        return;
    }
    float from[4], at[4];
    display_angles(p.start, from);
    display_angles(now, at);
    std::vector<std::string> moved, still, names;
    for (int k = 0; k < 4; ++k) {
        if (!(p.mask & (1 << k))) continue;
        const char *name = circle_name(k + 1);
        // Compared in display degrees. A difference of 0.01 or less counts as not moved, so
        // reading noise does not list a circle as moved.
        if (std::fabs(from[k] - at[k]) > 0.01f) {
            moved.push_back(format("%s moved %.3f -> %.3f", name, from[k], at[k]));
            names.push_back(name);
        } else {
            still.push_back(name);
        }
    }
    std::string text;
    // Moved circles come first, joined by "; ", then one clause naming the circles that stayed.
    for (const auto &m : moved) text += (text.empty() ? "" : "; ") + m;
    if (!still.empty()) {
        std::string list;
        for (const auto &n : still) list += (list.empty() ? "" : ", ") + n;
        text += (text.empty() ? "" : "; ") + list + " did not move";
    }
    // Reached only when the plan's mask is empty, since every masked circle lands in one of the
    // two lists.
    if (text.empty()) text = "nothing moved";
    s.out().notice(text + "; the circles stand at " + angles_text(now));
    // names holds only the moved circles; these feed the documented "moved" field.
    s.out().doc().strings("moved", names).object("angles_deg", angles_json(now));
}

// The drive ended: whether every circle stands where the line sent it.
bool reached(Session &s, const DriveRequest &r, const Plan &plan) {
    // circle, end and stands are filled by gcx_drive_result; they are used only when it reports
    // GCX_DRIVE_MISSED.
    int32_t circle = 0, ier = 0;
    float end = 0, stands = 0;
    // Any result other than a miss counts as reached, so the caller goes on to report success.
    if (gcx_drive_result(&circle, &end, &stands, &ier) != GCX_DRIVE_MISSED) return true;
    // Both as shown: the other circles where they stand.
    float sent[4], now[4];
    // Both arrays start from the current angles. Only the missed circle is then set to its sent
    // target and its actual position, so display_angles converts full four-circle sets.
    gcgetangles(now);
    std::copy(now, now + 4, sent);
    // A circle number outside 1 to 4 leaves both arrays equal to the current angles.
    if (circle >= 1 && circle <= 4) {
        sent[circle - 1] = end;
        now[circle - 1] = stands;
    }
    // Converted in place; sent and now are passed as both input and output.
    display_angles(sent, sent);
    display_angles(now, now);
    // The clamp keeps the index inside the arrays even for an out-of-range circle: circle 0 reads
    // index 0.
    const int k = std::clamp(circle, 1, 4) - 1;
    Json extra;
    extra.str("circle", circle_name(circle)).num("target_deg", sent[k]).num("stands_deg", now[k]);
    // The failure carries the library's ier and the missed circle's target and position as extra
    // document fields.
    s.fail_value(r.command, ier,
                 format("%s stands at %.3f, not at its target %.3f", circle_name(circle), now[k],
                        sent[k]),
                 extra);
    // The per-circle moved/still report follows, so the user sees where every planned circle
    // stopped.
    report_after_failure(s, plan);
    return false;
}

// The angles of a reading of a counted drive: where the plan has the circles
// in the middle of the reading's time (the count starts with the motion).
void reading_angles(const Plan &plan, int index, float count_value, float *angles) {
    // The time of the estimate is the middle of reading index: (index + 0.5) × count_value, so
    // reading 2 of 1 s readings is placed at 2.5 s after the motion starts.
    int32_t ier = 0;
    gcx_estimate_angles(plan.start, plan.travel, plan.speed,
                        (static_cast<float>(index) + 0.5f) * count_value, angles, &ier);
}

// Lists only circles in the plan's mask, in display angles, for the progress line of a reading.
std::string moving_angles_text(const Plan &plan, const float *angles) {
    float shown[4];
    display_angles(angles, shown);
    std::string out;
    for (int k = 0; k < 4; ++k)
        if (plan.mask & (1 << k)) out += format("%s%s %.3f", out.empty() ? "" : ", ", circle_name(k + 1), shown[k]);
    return out;
}

// Waits for the drive sent: one record at a time, so that readings and the
// angle reply are seen as they come; the drive is over once the angle reply
// and every expected reading have arrived.
bool wait_for_drive(Session &s, const DriveRequest &r, const Plan &plan,
                    const std::vector<ProgressItem> &items, double estimate, bool counting,
                    ScanDataFile &file, DriveResult &result) {
    // The loop below waits one record at a time. A reading or the angle reply can each arrive in
    // any record, so the end test runs after every record.
    const char *cmd = r.command;
    Reports &rep = s.reports();
    const double t0 = s.elapsed();
    // An explicit --timeout wins, and 0 from it disables both the overall limit and, as passed to
    // gcdrscwait, the per-record wait limit. Otherwise the default-or-estimate rule applies.
    const float timeout =
        r.timeout ? *r.timeout
                  : static_cast<float>(std::max<double>(kDefaultTimeout, estimate + kTimeoutMargin));
    // Count of angle replies before this wait. The drive's own reply is the first one seen after
    // it.
    const int angle_base = rep.angle_reports;
    std::vector<Json> located;
    Json own_doc;
    // Quiet drives, such as count_here's, write into a throwaway document so the caller's output
    // is not filled with drive fields.
    Json &d = r.quiet ? own_doc : s.out().doc();
    const bool done = s.with_progress(items, estimate, [&](Progress &p) {
        for (;;) {
            // The overall limit is measured from t0 on every pass, since each gcdrscwait may
            // return early with a reading and not hit its own limit.
            if (timeout > 0 && s.elapsed() - t0 > timeout) {
                s.check(GC_ERR_TIMEOUT, cmd);
                s.out().warn("the controller may still be moving: 'gonioctl stop' stops it");
                return false;
            }
            // INT32_MIN marks "no reading in this record", so any reading value the controller can
            // send is still taken.
            int32_t reading = INT32_MIN, ier = 0;
            gcdrscwait(0, &reading, timeout, &ier);
            if (reading != INT32_MIN) {
                // The reading's position in the list decides its time in reading_angles, so
                // readings must be appended in arrival order.
                const int index = static_cast<int>(result.readings.size());
                result.readings.push_back(reading);
                std::string line = format("[%7.2f s] reading %d", s.elapsed() - t0, reading);
                if (counting) {
                    float at[4], shown[4];
                    reading_angles(plan, index, r.count_value, at);
                    display_angles(at, shown);
                    if (plan.mask) line += " at " + moving_angles_text(plan, at);
                    std::vector<double> row;
                    // Angles are rounded to four decimals. Each row is the four shown angles, the
                    // count time and the reading.
                    for (float a : shown) row.push_back(std::round(a * 1e4) / 1e4);
                    row.push_back(r.count_value);
                    row.push_back(reading);
                    // A failed write only warns; the drive keeps running and the readings still go
                    // into the document.
                    if (file.is_open() && !file.row(row))
                        s.out().warn("cannot write " + file.path() + ": " + std::strerror(errno));
                    Json j;
                    j.num("reading", reading).object("angles_deg", angles_json(at));
                    located.push_back(j);
                }
                // print_above puts the line above the progress display instead of breaking it.
                if (!r.quiet) p.print_above(line);
            }
            // Checked after any reading is stored, so a reading that came with the interruption is
            // kept.
            if (ier == GC_ERR_INTERRUPTED || s.interrupted()) {
                // The library resets the controller when it sees the
                // interruption itself; between two records it is the tool's
                // to do.
                s.report_stop(cmd, ier == GC_ERR_INTERRUPTED);
                return false;
            }
            // After a timeout no position report is attempted; other errors report what moved.
            if (ier != 0) {
                report_motion_failure(s, cmd, ier);
                if (ier != GC_ERR_TIMEOUT) report_after_failure(s, plan);
                return false;
            }
            const bool ended = rep.angle_reports > angle_base;
            // Done only when the angle reply has arrived and, for a counted drive, at least
            // r.count readings are in.
            if (ended && (!counting || result.readings.size() >= static_cast<size_t>(r.count)))
                return true;
        }
    });
    // Readings and their angles are written even when the drive failed, so a partial scan is not
    // lost from the output.
    if (!result.readings.empty()) d.numbers("readings", result.readings);
    if (!located.empty()) d.objects("readings_at", located);
    if (file.is_open()) d.str("file", file.path()).integer("scan", file.number());
    if (!done) {
        // Marks in the file why the scan ended early, so it is not taken for a complete one.
        if (file.is_open()) file.comment(s.interrupted() ? "scan stopped: interrupted" : "scan stopped: failed");
        return false;
    }
    // The end angles come from the angle reply the loop waited for, not from a fresh read.
    std::copy(rep.angles, rep.angles + 4, result.angles);
    result.elapsed = s.elapsed() - t0;
    s.note_read();
    // A finished wait can still be a failure when a circle missed its target; reached reports that
    // itself.
    if (!reached(s, r, plan)) return false;
    if (!r.quiet)
        s.out().text(format("%s done in %.2f s at ", cmd, result.elapsed) + angles_text(rep.angles));
    d.object("angles_deg", angles_json(rep.angles)).num("elapsed_s", result.elapsed);
    // Written only when the reply's shutter value is non-negative.
    if (rep.shutter >= 0) d.integer("shutter_state", rep.shutter);
    return true;
}

}  // namespace

// Fills from and to with the current angles, so the record shows no travel until the caller sets
// to, travel, speed and mask.
MoveRecord new_move(Session &s, const std::string &what, const std::string &summary,
                    double seconds) {
    MoveRecord m;
    m.device = s.device();
    m.what = what;
    m.summary = summary;
    m.started = wall_now();
    m.seconds = seconds;
    gcgetangles(m.from);
    gcgetangles(m.to);
    // The process id stored in the record.
    m.run = static_cast<long>(::getpid());
    return m;
}

// Reports the error first; the update hint follows only for GC_ERR_NEED_UPDATE, and only when the
// run was not interrupted.
void report_motion_failure(Session &s, const char *command, int32_t ier) {
    s.check(ier, command);
    if (ier == GC_ERR_NEED_UPDATE && !s.interrupted()) report_need_update(s);
}

std::vector<ProgressItem> move_items(const MoveRecord &m) {
    std::vector<ProgressItem> items;
    float from[4];
    display_angles(m.from, from);
    // The library's estimate, taken at even steps to the last circle's arrival.
    double longest = 0;
    // longest is the arrival time of the slowest masked circle: travel −30 at 2 deg/s gives 15 s.
    // Circles with zero speed are ignored so there is no division by zero.
    for (int k = 0; k < 4; ++k)
        if ((m.mask & (1 << k)) && m.speed[k] > 0)
            longest = std::max(longest, std::fabs(static_cast<double>(m.travel[k])) / m.speed[k]);
    std::vector<std::vector<float>> tracks(4);
    if (longest > 0) {
        // kTrackSteps + 1 samples at even times from 0 to longest. With 120 steps and 15 s, that
        // is one sample every 0.125 s, endpoints included.
        for (int j = 0; j <= kTrackSteps; ++j) {
            float at[4], shown[4];
            int32_t ier = 0;
            gcx_estimate_angles(m.from, m.travel, m.speed,
                                static_cast<float>(longest * j / kTrackSteps), at, &ier);
            display_angles(at, shown);
            // All four circles are sampled, but only masked circles get their track below.
            for (int k = 0; k < 4; ++k) tracks[k].push_back(shown[k]);
        }
    }
    for (int k = 0; k < 4; ++k) {
        if (!(m.mask & (1 << k))) continue;
        ProgressItem it{circle_name(k + 1), from[k], from[k] + m.travel[k], m.speed[k], "", 3};
        // Without a positive longest the item has no track.
        if (longest > 0) {
            it.track = tracks[k];
            it.track_seconds = longest;
        }
        items.push_back(std::move(it));
    }
    // Bit 16 marks the stage, whose values sit at index 4 of the record's arrays, past the four
    // circles.
    if (m.mask & 16) items.push_back({"stage", m.from[4], m.to[4], m.speed[4], "", 3});
    return items;
}

// Order: check values, set delays, settle updates, open the scan file, send, read the plan, then
// either record and return (--no-wait) or wait. Each failure before the send leaves the circles
// untouched.
bool cmd_drive(Session &s, const DriveRequest &r, DriveResult *result) {
    const char *cmd = r.command;
    float speeds[4];
    // No --speed uses each circle's default, one value applies to all four, and otherwise each
    // circle takes its own entry.
    for (int i = 0; i < 4; ++i)
        speeds[i] = r.speeds.empty() ? s.default_speed(i)
                                     : static_cast<float>(r.speeds.size() == 1 ? r.speeds[0] : r.speeds[i]);
    int32_t flags = r.extra_flags;
    // --gate, --shutter, --attenuator, --rewind and a count add bits on top of --flags. --shutter
    // and --attenuator each also set the close bit.
    if (r.gate) flags |= GC_FLAG_DETECTOR_GATE;
    if (r.shutter) flags |= GC_FLAG_SHUTTER_OPEN | GC_FLAG_SHUTTER_CLOSE;
    if (r.attenuator) flags |= GC_FLAG_ATTENUATED_OPEN | GC_FLAG_SHUTTER_CLOSE;
    if (r.rewind) flags |= GC_FLAG_REWIND;
    if (r.count > 0) flags |= GC_FLAG_COUNT;
    // rotate_phi is tested first; the command line excludes it together with --oscillate anyway.
    const int32_t mode =
        r.rotate_phi ? GC_DRIVE_ROTATE_PHI : (r.oscillate ? GC_DRIVE_OSCILLATE : GC_DRIVE_MOVE);
    // A counted drive sends its count as the readings number; otherwise the oscillation's
    // --readings is sent.
    const int32_t nreadings = r.count > 0 ? r.count : r.readings;
    // A rejected value returns here, before delays are changed or anything moves.
    if (!values_good(s, r, speeds, nreadings, mode, flags)) return false;

    // The current delays are read first, so a drive giving only --lead keeps the library's trail
    // value, and the reverse.
    if (r.lead_ms || r.trail_ms) {
        int32_t lead = 0, trail = 0;
        gcaddflags_get_delay(&lead, &trail);
        if (r.lead_ms) lead = *r.lead_ms;
        if (r.trail_ms) trail = *r.trail_ms;
        gcaddflags_set_delay(&lead, &trail);
    }
    // Readings are collected only on a type 3 goniometer with a counting
    // command; elsewhere the library sends none.
    const bool counting = gcget_goniometer() == 3 && r.count > 0 && r.count_value > 0.0f &&
                          (flags & GC_FLAG_COUNT);
    // Runs before the scan file is opened and before the send; a false return means nothing was
    // written or moved.
    if (!s.settle_need_update(cmd)) return false;

    // A counted drive's scan data file is ready before anything moves.
    ScanDataFile file;
    // A file is opened only for a counted drive with a path; the command line always supplies one
    // when --count is given.
    if (counting && !r.file.empty()) {
        std::string why;
        if (!file.open(r.file, why) ||
            !file.begin(r.title, scan_labels({}),
                        {format("%d readings of %g s while the circles move", r.count, r.count_value),
                         "the angles of a reading: where the drive's plan has the circles in the "
                         "middle of its time"},
                        why)) {
            // The message states that nothing moved, which holds because gcdrsc has not run yet.
            s.fail(cmd, "no scan data file: " + why + "; nothing moved");
            return false;
        }
    }

    int32_t ier = 0;
    // This sends the drive. From here a failure may leave circles part-way, which is why the wait
    // reports what moved.
    gcdrsc(r.target.v, nreadings, r.count_value, speeds, mode, flags, &ier);
    if (ier != 0) {
        report_motion_failure(s, cmd, ier);
        return false;
    }
    // An interruption during the send is reported and the wait skipped, so the tool never returns
    // while a drive it cannot follow runs on.
    if (s.interrupted()) {
        // Stopped while the drive went out: nothing may move on unattended.
        s.report_stop(cmd, false);
        return false;
    }
    // Read after the send, so the plan is the one for this drive and not an earlier one.
    const Plan plan = planned();
    const double f = s.time_factor();
    // A time factor of zero or less gives an estimate of 0 and does not divide.
    const double estimate = f > 0 ? plan.seconds / f : 0.0;
    const MoveRecord m = plan_record(s, plan, estimate, cmd);
    std::vector<ProgressItem> items = move_items(m);
    // A counted drive with no moving circle still needs one progress item, so the display has
    // something to show while readings come in.
    if (counting && items.empty())
        items.push_back({"count", 0, 0, 0, "", 0});
    std::vector<std::string> moving;
    for (int k = 0; k < 4; ++k)
        if (plan.mask & (1 << k)) moving.push_back(circle_name(k + 1));
    // A scan's own drives leave the scan's document to it.
    Json own_doc;
    // Quiet drives, such as the one count_here makes, keep their fields out of the shared output
    // document.
    Json &d = r.quiet ? own_doc : s.out().doc();
    d.object("target_deg", angles_json(r.target.v))
        .strings("moving", moving)
        .integer("moving_mask", plan.mask)
        .integer("mode", mode)
        .integer("flags", flags)
        .num("estimated_s", estimate);
    if (!r.quiet)
        s.out().text(std::string(cmd) + ": " + m.summary +
                     (plan.mask ? format(" (about %.1f s)", estimate) : std::string()));
    // With --no-wait the move is only recorded. Whether another run can follow it depends on
    // note_move succeeding.
    if (r.no_wait) {
        d.boolean("waited", false);
        if (s.note_move(m)) {
            s.out().text(std::string(cmd) + " sent; not waiting for it ('gonioctl wait' follows it, "
                         "'gonioctl stop' stops it)");
            d.boolean("recorded", true);
        } else {
            s.out().text(std::string(cmd) + " sent; not waiting for it ('gonioctl stop' stops it)");
            s.out().warn("the move is not recorded, so no other run can follow it: " +
                         s.records().problem());
            d.boolean("recorded", false);
        }
        return true;
    }
    // Activity and move are set before waiting and the move is cleared afterwards on every path,
    // so other runs see the move only while it is being waited on.
    s.set_activity(cmd, m.summary + format(" (about %.1f s)", estimate));
    s.set_move(m);
    DriveResult own;
    // A caller without a result struct still needs one for the wait, so a local is used.
    const bool ok = wait_for_drive(s, r, plan, items, estimate, counting, file,
                                   result ? *result : own);
    s.clear_move(!r.quiet);
    return ok;
}

// Counts at the current position by sending a drive whose target is where the circles already
// stand, with one reading of the given seconds. Only a type 3 goniometer counts.
bool count_here(Session &s, const char *command, double seconds, bool shutter, double &counts,
                float *angles) {
    if (gcget_goniometer() != 3) {
        s.fail(command,
               format("counting needs a type 3 goniometer (this one is type %d)", gcget_goniometer()),
               kKindRefused);
        return false;
    }
    // Where the circles stand now: the count's drive leaves every circle
    // there.
    DriveRequest r;
    // Using the read angles as the target makes the drive move nothing.
    if (!s.read_angles(r.target.v, command)) return false;
    r.count = 1;
    r.count_value = static_cast<float>(seconds);
    r.command = command;
    // Quiet keeps cmd_drive's lines and document fields out of the calling command's output.
    r.quiet = true;
    int32_t ier = 0;
    if (shutter) {
        // Opened before the drive goes out, so the whole count is exposed; a failure here returns
        // before anything is sent.
        gcshutter(1, &ier);
        if (!s.check(ier, command)) return false;
    }
    DriveResult result;
    // The shutter is closed after this whether or not the drive succeeded.
    const bool ok = cmd_drive(s, r, &result);
    // Closed whatever happened (a reset has closed it already; an
    // interruption before the count went out has not).
    if (shutter && !s.close_shutter())
        s.out().warn("the shutter may still be open: it could not be closed");
    if (!ok) return false;
    if (result.readings.empty()) {
        s.fail(command, "the controller sent no reading");
        return false;
    }
    // The last reading is the count; with r.count of 1 it is normally the only one.
    counts = result.readings.back();
    std::copy(result.angles, result.angles + 4, angles);
    return true;
}

namespace {

// The "drive" command: options fill a DriveRequest, the callback checks and converts them, and the
// runner hands the request to cmd_drive.
const Registration kDrive{{
    "drive",
    "Motion",
    "drive the circles to a set of angles (degrees) and wait for the move",
    Link::Open,
    false,
    false,
    [](CLI::App &app) -> Runner {
        // Counts, readings, delays and timeout are parsed as doubles and converted to the
        // request's integer or float types in the callback.
        struct Args {
            DriveRequest r;
            double lead = 0, trail = 0;
            double timeout = 0;
            double count = 0, readings = 0;
            std::string file;
            // Kept to test whether an option was given at all, since a given 0 differs from an
            // absent option for delays and timeout.
            CLI::Option *lead_opt, *trail_opt, *timeout_opt, *file_opt;
        };
        // Shared because both the callback and the runner lambda outlive this function and must
        // see the same parsed values.
        auto a = std::make_shared<Args>();
        DriveRequest &r = a->r;
        add_angles(app, r.target);
        add_speed_option(app, r.speeds);
        auto *osc = app.add_flag("--oscillate", r.oscillate,
                                 "oscillation scan over the first moving circle (types 2 and 4)");
        app.add_flag("--rotate-phi", r.rotate_phi,
                     "one full turn of phi with detector gate and shutter (not with --oscillate)")
            ->excludes(osc);
        app.add_flag("--gate", r.gate, "detector gate on before and off after the scan");
        app.add_flag("--shutter", r.shutter, "shutter open during the scan");
        app.add_flag("--attenuator", r.attenuator, "attenuated exposure during the scan");
        app.add_flag("--rewind", r.rewind, "drive the scan circle back afterwards");
        value_name(app.add_option("--count", a->count,
                                  "readings of the counting command, type 3 (default 0: none)"),
                   "N")
            ->check(number_in("readings", GCX_VALUE_READINGS));
        value_name(app.add_option("--count-value", r.count_value,
                                  "the counting command's time per reading, seconds (default 1)"),
                   "SECONDS")
            ->check(number_in("seconds", GCX_VALUE_COUNT_TIME));
        a->file_opt = value_name(app.add_option("--file", a->file,
                                                "with --count: the scan data file the readings "
                                                "and their angles go into (default "
                                                "scans_YYYYMMDD.dat in the current folder)"),
                                 "FILE")
                          ->check(CLI::Validator([](std::string &) { return std::string(); }, "",
                                                 kFileCheck));
        value_name(app.add_option("--readings", a->readings,
                                  "oscillation: readings over the whole scan (default 0)"),
                   "N")
            ->check(number_in("readings", GCX_VALUE_READINGS));
        a->lead_opt = value_name(app.add_option("--lead", a->lead,
                                                "gate: ms between gate on and shutter open "
                                                "(default: the library's, 0)"),
                                 "MS")
                          ->check(number_in("ms", GCX_VALUE_DRIVE_DELAY));
        a->trail_opt = value_name(app.add_option("--trail", a->trail,
                                                 "gate: ms between the end of the scan and gate "
                                                 "off (default: the library's, 0)"),
                                  "MS")
                           ->check(number_in("ms", GCX_VALUE_DRIVE_DELAY));
        // Seven flag bits are listed, so 0 to 127 covers every combination of them.
        value_name(app.add_option("--flags", r.extra_flags,
                                  "further flag bits: 1 count, 2 gate, 4 shutter close, 8 rewind, "
                                  "16 shutter open, 32 counter reset, 64 attenuated open (default 0)"),
                   "BITS")
            ->check(whole(0, 127));
        a->timeout_opt =
            value_name(app.add_option("--timeout", a->timeout,
                                      "seconds to wait for each reply and in all; 0 waits "
                                      "without limit (default 300, or the estimated time of a "
                                      "longer move plus 60)"),
                       "SECONDS")
                ->check(number_in("seconds", GCX_VALUE_COUNT_TIME));
        app.add_flag("--no-wait", r.no_wait,
                     "send the drive and return; the move is recorded: 'gonioctl wait' follows "
                     "it, 'gonioctl stop' stops it");
        // Runs after parsing, before the runner.
        app.callback([a] {
            check_speeds(a->r.speeds);
            // Rejects --file without --count, since only counted drives write a scan file.
            if (*a->file_opt && a->count <= 0)
                throw CLI::ValidationError("--file", "--file goes with --count");
            a->r.count = static_cast<int32_t>(a->count);
            a->r.readings = static_cast<int32_t>(a->readings);
            // Only given options set the optional fields, so cmd_drive leaves delays and timeout
            // to their defaults otherwise.
            if (*a->lead_opt) a->r.lead_ms = static_cast<int32_t>(a->lead);
            if (*a->trail_opt) a->r.trail_ms = static_cast<int32_t>(a->trail);
            if (*a->timeout_opt) a->r.timeout = static_cast<float>(a->timeout);
            // Every counted drive gets a file, the default one when --file is absent, and a title
            // that records the command.
            if (a->r.count > 0) {
                a->r.file = a->file.empty() ? default_scan_file() : a->file;
                const float *t = a->r.target.v;
                a->r.title = format("drive %g %g %g %g --count %d --count-value %g", t[0], t[1],
                                    t[2], t[3], a->r.count, a->r.count_value);
            }
        });
        // Runs with no result struct; cmd_drive then uses its own.
        return [a](Session &s) { return cmd_drive(s, a->r); };
    },
    {{"update --current drive 20 10 0 0 --speed 10", "confirm the angles, then drive"},
     {"drive 20 14 0 0 --speed 1 --gate --shutter --count 4 --count-value 1 --file x.dat",
      "a counted omega scan: four readings of 1 s with gate and shutter, each with its angles, "
      "into x.dat (type 3)"},
     {"drive 0 0 150 0 --speed 2 --no-wait", "start a long phi move and return"}},
    {"target_deg: the target as the drive takes it", "moving: names of the circles commanded",
     "moving_mask: bit 1 << (circle - 1) per moving circle", "mode, flags: as sent",
     "estimated_s: the library's expected duration", "angles_deg: where the drive ended",
     "elapsed_s: how long it took", "shutter_state: the reply's shutter bits, 0 to 3",
     "readings: the readings of a counting drive",
     "readings_at: each reading with the angles of the middle of its time (estimated)",
     "file, scan: the scan data file of a counting drive and the scan's number in it",
     "waited: false with --no-wait", "recorded: with --no-wait, whether the move is recorded",
     "moved: after a failure part-way, the circles that moved"},
    true,  // reads the configuration
    true,  // moves
}};

// The "home" command: drives one circle to its reference position and shows progress from an
// estimate that assumes the reference is at 0 degrees.
const Registration kHome{{
    "home",
    "Motion",
    "home one circle: drive it to its reference position and wait",
    Link::Open,
    false,
    false,
    [](CLI::App &app) -> Runner {
        // circle defaults to 2theta, but the positional argument is required, so the default is
        // always replaced.
        struct Args {
            int circle = GC_CIRCLE_2THETA;
            double speed = 0;
            CLI::Option *speed_opt = nullptr;
        };
        auto a = std::make_shared<Args>();
        app.add_option("circle", a->circle, "1 or 2theta, 2 or omega, 3 or phi, 4 or chi")
            ->required()
            ->transform(circle());
        a->speed_opt = value_name(app.add_option("--speed", a->speed,
                                                 format("homing speed in degrees per second "
                                                        "(default: the configuration's homing "
                                                        "speed, else %g)",
                                                        GCX_HOMING_SPEED_DEFAULT)),
                                  "DEG/S")
                           ->check(number_in("degrees per second", GCX_VALUE_HOMING_SPEED));
        return [a](Session &s) {
            const char *cmd = "home";
            const char *name = circle_name(a->circle);
            // Without --speed, the default at index 4 is used, past the four circle indices 0 to 3
            // that cmd_drive uses.
            const float speed = *a->speed_opt ? static_cast<float>(a->speed) : s.default_speed(4);
            float from[4];
            int32_t ier = 0;
            if (!s.read_angles(from, cmd)) return false;
            float shown[4];
            display_angles(from, shown);
            const double f = s.time_factor();
            const int k = a->circle - 1;
            // The displayed angle is both the start shown to the user and the distance to 0 used
            // by the estimate.
            const double at = shown[k];
            // The estimate takes the reference position to be at 0 degrees.
            const double estimate = f > 0 ? std::fabs(at) / (speed * f) : 0.0;
            s.out().text(format("homing %s from %.3f at %.1f deg/s (about %.1f s)", name, at,
                                speed, estimate));
            MoveRecord m = new_move(s, "homing", format("homing %s from %.3f", name, at), estimate);
            // The record sends the circle to 0 with travel −at, so move_items draws a track toward
            // the reference.
            m.to[k] = 0;
            m.travel[k] = static_cast<float>(-at);
            m.speed[k] = static_cast<float>(speed * f);
            m.mask = 1 << k;
            s.set_activity(cmd, m.summary);
            s.set_move(m);
            const double t0 = s.elapsed();
            // gchome_axis blocks inside the progress callback and leaves its error in ier for the
            // checks below.
            s.with_progress(move_items(m), estimate,
                            [&](Progress &) { gchome_axis(a->circle, speed, &ier); });
            s.clear_move();
            // A lost home and an interruption are both reported as a stop followed by a home-lost
            // error and its warning text.
            if (ier == GC_ERR_HOME_LOST || s.interrupted()) {
                s.report_stop(cmd, ier == GC_ERR_HOME_LOST);
                s.check(GC_ERR_HOME_LOST, cmd);
                s.out().warn(error_text(GC_ERR_HOME_LOST));
                return false;
            }
            // An update request gets the update hint rather than a plain error.
            if (ier == GC_ERR_NEED_UPDATE) {
                report_motion_failure(s, cmd, ier);
                return false;
            }
            if (!s.check(ier, cmd)) return false;
            const double took = s.elapsed() - t0;
            float now[4];
            // Angles are read again after homing because the homing call returns none.
            if (!s.read_angles(now, cmd)) return false;
            s.out().text(format("%s homed in %.2f s at ", name, took) + angles_text(now));
            s.out()
                .doc()
                .str("circle", name)
                .num("elapsed_s", took)
                .object("angles_deg", angles_json(now));
            return true;
        };
    },
    {{"home omega --speed 10", "home omega at 10 degrees per second"}},
    {"circle: the circle homed", "elapsed_s: how long it took", "angles_deg: where it ended"},
    true,  // reads the configuration
    true,  // moves
}};

// The "encoder" command: sends one circle's encoder value in degrees and reports it; no motion is
// recorded.
const Registration kEncoder{{
    "encoder",
    "Motion",
    "set the encoder of a circle to a value in degrees",
    Link::Open,
    false,
    false,
    [](CLI::App &app) -> Runner {
        struct Args {
            int circle = GC_CIRCLE_2THETA;
            float value = 0;
        };
        auto a = std::make_shared<Args>();
        app.add_option("circle", a->circle, "1 or 2theta, 2 or omega, 3 or phi, 4 or chi")
            ->required()
            ->transform(circle());
        app.add_option("value", a->value, "degrees")
            ->required()
            ->check(number_in("degrees", GCX_VALUE_ENCODER));
        return [a](Session &s) {
            int32_t ier = 0;
            // The value goes out as parsed; the range check on the option is the only check before
            // sending.
            gcencoder_set(a->circle, a->value, &ier);
            if (!s.check(ier, "encoder")) return false;
            s.out().text(format("%s encoder set to %.4f", circle_name(a->circle), a->value));
            s.out().doc().str("circle", circle_name(a->circle)).num("value_deg", a->value);
            return true;
        };
    },
    {{"encoder phi 12.5", "set phi's encoder to 12.5 degrees"}},
    {"circle: the circle", "value_deg: the value sent"},
}};

// The "manual" command: fills five speeds and two parameters with defaults, overlays the given
// ones and switches the controller into manual mode.
const Registration kManual{{
    "manual",
    "Motion",
    "set the manual-mode speeds and put the controller into manual mode",
    Link::Open,
    false,
    false,
    [](CLI::App &app) -> Runner {
        struct Args {
            std::vector<float> speeds;
            std::vector<int32_t> params;
        };
        auto a = std::make_shared<Args>();
        // One to five comma-separated values; the runner pads missing ones.
        value_name(app.add_option("--speed", a->speeds,
                                  "degrees per second, one for all or up to five: the four "
                                  "circles and the stage (stage units per second) (default 5)"),
                   "S[,...]")
            ->delimiter(',')
            ->check(number_in("degrees per second", GCX_VALUE_MANUAL_SPEED))
            ->expected(1, 5);
        value_name(app.add_option("--params", a->params,
                                  "the two manual-mode parameters, 1 to 32767 (default 1,1)"),
                   "P1,P2")
            ->delimiter(',')
            ->check(number_in("a manual-mode parameter", GCX_VALUE_MANUAL_PARAMETER))
            ->expected(1, 2);
        return [a](Session &s) {
            // Defaults of 5 for the four circles and the stage.
            float v[5] = {5.0f, 5.0f, 5.0f, 5.0f, 5.0f};
            for (size_t i = 0; i < a->speeds.size() && i < 5; ++i) v[i] = a->speeds[i];
            // One value fills all five; two to four fill only their positions, so "--speed 2,3"
            // gives 2, 3, 5, 5, 5.
            if (a->speeds.size() == 1) std::fill(v, v + 5, a->speeds[0]);
            int32_t p[2] = {1, 1};
            // Parameters default to 1 each; a single value sets only the first.
            for (size_t i = 0; i < a->params.size() && i < 2; ++i) p[i] = a->params[i];
            int32_t ier = 0;
            gcmanual_mode(p, v, &ier);
            if (!s.check(ier, "manual")) return false;
            s.out().text("manual mode on");
            s.out()
                .doc()
                .numbers("speeds", {v[0], v[1], v[2], v[3], v[4]})
                .numbers("params", {1.0 * p[0], 1.0 * p[1]});
            return true;
        };
    },
    {{"manual --speed 2", "manual mode at 2 degrees per second"}},
    {"speeds: the four circles (deg/s) and the stage (stage units/s)", "params: as sent"},
}};

}  // namespace

}  // namespace gonioctl::cli
