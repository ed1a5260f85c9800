// SPDX-License-Identifier: LGPL-2.1-or-later
// Driving, homing, encoder set and manual mode.
#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <unistd.h>

#include "commands.h"
#include "gonioctl.h"

namespace gonioctl::cli {

void report_need_update(Session &s);

namespace {

constexpr float kDefaultTimeout = 300.0f;  // seconds
constexpr double kTimeoutMargin = 60.0;    // beyond the estimated time of a long move

// Reports a failed motion call, with a hint where the fix is known.
void report(Session &s, const char *command, int32_t ier) {
    s.check(ier, command);
    if (ier == GC_ERR_NEED_UPDATE && !s.interrupted()) report_need_update(s);
}

// What the library planned for the drive it sent: the moving circles as
// progress lines, from where each started (as shown) by its travel.
struct Plan {
    float start[4], target[4], travel[4], speed[4];
    int32_t mask = 0;
    float seconds = 0;
};

Plan planned() {
    Plan p;
    gcx_planned_motion(p.start, p.target, p.travel, p.speed, &p.mask, &p.seconds);
    return p;
}

std::vector<ProgressItem> plan_items(const Plan &p, double factor) {
    float shown[4];
    display_angles(p.start, shown);
    std::vector<ProgressItem> items;
    for (int k = 0; k < 4; ++k) {
        if (!(p.mask & (1 << k))) continue;
        items.push_back({circle_name(GC_CIRCLE_2THETA + k), shown[k], shown[k] + p.travel[k],
                         p.speed[k] * factor, "", 3});
    }
    return items;
}

std::string moves_text(const std::vector<ProgressItem> &items) {
    std::string out;
    for (const auto &it : items) {
        if (!out.empty()) out += ", ";
        out += format("%s %.3f -> %.3f", it.name.c_str(), it.from, it.to);
    }
    return out.empty() ? "nothing to move" : out;
}

// The drive's values as the library would send them; a value that would go
// out as another number is a wrong command line.
bool values_good(Session &s, const DriveRequest &r, const float *speeds, int32_t nreadings,
                 int32_t mode, int32_t flags) {
    int32_t argument = 0, ier = 0;
    char why[160] = "";
    gcx_check_drive(r.target.v, nreadings, r.count_value, speeds, mode, flags, &argument, why,
                    sizeof why, &ier);
    if (ier == 0) return true;
    std::string what;
    if (argument >= 1 && argument <= 4)
        what = std::string("the ") + circle_name(argument) + " target";
    else if (argument >= 11 && argument <= 14)
        what = std::string("the speed of ") + circle_name(argument - 10) + format(" (%g)", speeds[argument - 11]);
    else if (argument == 20)
        what = r.count > 0 ? "--count" : "--readings";
    else if (argument == 21)
        what = "--count-value";
    else
        what = "a value";
    s.fail("drive", what + " " + why, kKindUsage);
    return false;
}

// After a drive failed once it had gone out: what moved, and where the
// circles stand now.
void report_after_failure(Session &s, const Plan &p) {
    float now[4];
    if (!s.read_angles_held(now)) {
        s.out().notice("where the circles stand is unknown: the angles could not be read");
        return;
    }
    float from[4], at[4];
    display_angles(p.start, from);
    display_angles(now, at);
    std::vector<std::string> moved, still;
    for (int k = 0; k < 4; ++k) {
        if (!(p.mask & (1 << k))) continue;
        const char *name = circle_name(k + 1);
        if (std::fabs(from[k] - at[k]) > 0.01f)
            moved.push_back(format("%s moved %.3f -> %.3f", name, from[k], at[k]));
        else
            still.push_back(name);
    }
    std::string text;
    for (const auto &m : moved) text += (text.empty() ? "" : "; ") + m;
    if (!still.empty()) {
        std::string names;
        for (const auto &n : still) names += (names.empty() ? "" : ", ") + n;
        text += (text.empty() ? "" : "; ") + names + " did not move";
    }
    if (text.empty()) text = "nothing moved";
    s.out().notice(text + "; the circles stand at " + angles_text(now));
    std::vector<std::string> names;
    for (int k = 0; k < 4; ++k)
        if ((p.mask & (1 << k)) && std::fabs(from[k] - at[k]) > 0.01f) names.push_back(circle_name(k + 1));
    s.out().doc().strings("moved", names).object("angles_deg", angles_json(now));
}

// Waits for the drive sent: one record at a time, so that readings and the
// angle reply are seen as they come; the drive is over once the angle reply
// and every expected reading have arrived.
bool wait_for_drive(Session &s, const DriveRequest &r, const Plan &plan, double estimate,
                    bool counting) {
    const char *cmd = "drive";
    Reports &rep = s.reports();
    const double t0 = s.elapsed();
    const float timeout =
        r.timeout ? *r.timeout
                  : static_cast<float>(std::max<double>(kDefaultTimeout, estimate + kTimeoutMargin));
    const int angle_base = rep.angle_reports;
    std::vector<double> readings;
    Json &d = s.out().doc();
    const bool done = s.with_progress(plan_items(plan, s.time_factor()), estimate, [&](Progress &p) {
        for (;;) {
            if (timeout > 0 && s.elapsed() - t0 > timeout) {
                s.check(GC_ERR_TIMEOUT, cmd);
                s.out().warn("the controller may still be moving: 'gonioctl stop' stops it");
                return false;
            }
            int32_t reading = INT32_MIN, ier = 0;
            gcdrscwait(0, &reading, timeout, &ier);
            if (reading != INT32_MIN) {
                readings.push_back(reading);
                p.print_above(format("[%7.2f s] reading %d", s.elapsed() - t0, reading));
            }
            if (ier == GC_ERR_INTERRUPTED || s.interrupted()) {
                // The library resets the controller when it sees the
                // interruption itself; between two records it is the tool's
                // to do.
                s.report_stop(cmd, ier == GC_ERR_INTERRUPTED);
                return false;
            }
            if (ier != 0) {
                report(s, cmd, ier);
                if (ier != GC_ERR_TIMEOUT) report_after_failure(s, plan);
                return false;
            }
            const bool ended = rep.angle_reports > angle_base;
            if (ended && (!counting || readings.size() >= static_cast<size_t>(r.count)))
                return true;
        }
    });
    if (!readings.empty()) d.numbers("readings", readings);
    if (!done) return false;
    const double took = s.elapsed() - t0;
    s.out().text(format("drive done in %.2f s at ", took) + angles_text(rep.angles));
    d.object("angles_deg", angles_json(rep.angles)).num("elapsed_s", took);
    if (rep.shutter >= 0) d.integer("shutter_state", rep.shutter);
    return true;
}

// Records a move left running, for the runs after this one.
void record_move(Session &s, const Plan &plan, const std::vector<ProgressItem> &items,
                 double estimate) {
    MoveRecord m;
    m.device = s.device();
    m.what = "drive";
    m.summary = moves_text(items);
    m.started = wall_now();
    m.seconds = estimate;
    for (int k = 0; k < 4; ++k) {
        m.from[k] = plan.start[k];
        m.to[k] = plan.target[k];
        m.speed[k] = static_cast<float>(plan.speed[k] * s.time_factor());
    }
    m.mask = plan.mask;
    m.run = static_cast<long>(::getpid());
    s.note_move(m);
}

}  // namespace

bool cmd_drive(Session &s, const DriveRequest &r) {
    const char *cmd = "drive";
    float speeds[4];
    for (int i = 0; i < 4; ++i)
        speeds[i] = r.speeds.empty() ? s.default_speed(i)
                                     : static_cast<float>(r.speeds.size() == 1 ? r.speeds[0] : r.speeds[i]);
    int32_t flags = r.extra_flags;
    if (r.gate) flags |= GC_FLAG_DETECTOR_GATE;
    if (r.shutter) flags |= GC_FLAG_SHUTTER_OPEN | GC_FLAG_SHUTTER_CLOSE;
    if (r.attenuator) flags |= GC_FLAG_ATTENUATED_OPEN | GC_FLAG_SHUTTER_CLOSE;
    if (r.rewind) flags |= GC_FLAG_REWIND;
    if (r.count > 0) flags |= GC_FLAG_COUNT;
    const int32_t mode =
        r.rotate_phi ? GC_DRIVE_ROTATE_PHI : (r.oscillate ? GC_DRIVE_OSCILLATE : GC_DRIVE_MOVE);
    const int32_t nreadings = r.count > 0 ? r.count : r.readings;
    if (!values_good(s, r, speeds, nreadings, mode, flags)) return false;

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

    int32_t ier = 0;
    gcdrsc(r.target.v, nreadings, r.count_value, speeds, mode, flags, &ier);
    if (ier != 0) {
        report(s, cmd, ier);
        return false;
    }
    if (s.interrupted()) {
        // Stopped while the drive went out: nothing may move on unattended.
        s.report_stop(cmd, false);
        return false;
    }
    const Plan plan = planned();
    const double f = s.time_factor();
    const double estimate = f > 0 ? plan.seconds / f : 0.0;
    const std::vector<ProgressItem> items = plan_items(plan, f);
    std::vector<std::string> moving;
    for (const auto &it : items) moving.push_back(it.name);
    Json &d = s.out().doc();
    d.object("target_deg", angles_json(r.target.v))
        .strings("moving", moving)
        .integer("moving_mask", plan.mask)
        .integer("mode", mode)
        .integer("flags", flags)
        .num("estimated_s", estimate);
    s.out().text("drive: " + moves_text(items) +
                 (items.empty() ? std::string() : format(" (about %.1f s)", estimate)));
    if (r.no_wait) {
        record_move(s, plan, items, estimate);
        s.out().text("drive sent; not waiting for it ('gonioctl wait' follows it, 'gonioctl "
                     "stop' stops it)");
        d.boolean("waited", false);
        return true;
    }
    return wait_for_drive(s, r, plan, estimate, counting);
}

namespace {

const Registration kDrive{{
    "drive",
    "Motion",
    "drive the circles to a set of angles (degrees) and wait for the move",
    Link::Open,
    false,
    false,
    [](CLI::App &app) -> Runner {
        struct Args {
            DriveRequest r;
            double lead = 0, trail = 0;
            double timeout = 0;
            double count = 0, readings = 0;
            CLI::Option *lead_opt, *trail_opt, *timeout_opt;
        };
        auto a = std::make_shared<Args>();
        DriveRequest &r = a->r;
        add_angles(app, r.target);
        value_name(app.add_option("--speed", r.speeds,
                                  "degrees per second, one for all circles or four: S1,S2,S3,S4 "
                                  "(default: the configuration's speeds, else 5)"),
                   "DEG/S[,...]")
            ->delimiter(',')
            ->check(number_in("degrees per second"));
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
        app.callback([a] {
            const size_t n = a->r.speeds.size();
            if (n != 0 && n != 1 && n != 4)
                throw CLI::ValidationError("--speed", "give one speed or four");
            // One speed is every moving circle's: the library's rule for it.
            // Of four, a circle left where it is may have 0 (checked with
            // the drive, which knows which circles move).
            for (float v : a->r.speeds) {
                char why[160] = "";
                int32_t ier = 0;
                gcx_check_value(GCX_VALUE_SPEED, v, why, sizeof why, &ier);
                if (ier != 0 && (n == 1 || v < 0))
                    throw CLI::ValidationError("--speed", format("%g ", v) + why);
            }
            a->r.count = static_cast<int32_t>(a->count);
            a->r.readings = static_cast<int32_t>(a->readings);
            if (*a->lead_opt) a->r.lead_ms = static_cast<int32_t>(a->lead);
            if (*a->trail_opt) a->r.trail_ms = static_cast<int32_t>(a->trail);
            if (*a->timeout_opt) a->r.timeout = static_cast<float>(a->timeout);
        });
        return [a](Session &s) { return cmd_drive(s, a->r); };
    },
    {{"update --current drive 20 10 0 0 --speed 10", "confirm the angles, then drive"},
     {"drive 20 14 0 0 --gate --shutter --count 4 --count-value 0.5",
      "an omega scan counting four readings with gate and shutter (type 3)"},
     {"drive 0 0 150 0 --speed 2 --no-wait", "start a long phi move and return"}},
    {"target_deg: the target as the drive takes it", "moving: names of the circles commanded",
     "moving_mask: bit 1 << (circle - 1) per moving circle", "mode, flags: as sent",
     "estimated_s: the library's expected duration", "angles_deg: where the drive ended",
     "elapsed_s: how long it took", "shutter_state: the reply's shutter bits, 0 to 3",
     "readings: the readings of a counting drive", "waited: false with --no-wait",
     "moved: after a failure part-way, the circles that moved"},
}};

const Registration kHome{{
    "home",
    "Motion",
    "home one circle: drive it to its reference position and wait",
    Link::Open,
    false,
    false,
    [](CLI::App &app) -> Runner {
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
                                                 "homing speed in degrees per second (default: "
                                                 "the configuration's homing speed, else 5)"),
                                  "DEG/S")
                           ->check(number_in("degrees per second", GCX_VALUE_HOMING_SPEED));
        return [a](Session &s) {
            const char *cmd = "home";
            const char *name = circle_name(a->circle);
            const float speed = *a->speed_opt ? static_cast<float>(a->speed) : s.default_speed(4);
            float from[4];
            int32_t ier = 0;
            gcreada(from, &ier);
            if (!s.check(ier, cmd)) return false;
            float shown[4];
            display_angles(from, shown);
            const double f = s.time_factor();
            const double at = shown[a->circle - 1];
            // The estimate takes the reference position to be at 0 degrees.
            const double estimate = f > 0 ? std::fabs(at) / (speed * f) : 0.0;
            s.out().text(format("homing %s from %.3f at %.1f deg/s (about %.1f s)", name, at,
                                speed, estimate));
            const double t0 = s.elapsed();
            s.with_progress({{name, at, 0.0, speed * f, "", 3}}, estimate,
                            [&](Progress &) { gchome_axis(a->circle, speed, &ier); });
            if (ier == GC_ERR_HOME_LOST || s.interrupted()) {
                s.report_stop(cmd, ier == GC_ERR_HOME_LOST);
                s.check(GC_ERR_HOME_LOST, cmd);
                s.out().warn(error_text(GC_ERR_HOME_LOST));
                return false;
            }
            if (ier == GC_ERR_NEED_UPDATE) {
                report(s, cmd, ier);
                return false;
            }
            if (!s.check(ier, cmd)) return false;
            const double took = s.elapsed() - t0;
            float now[4];
            gcreada(now, &ier);
            if (!s.check(ier, cmd)) return false;
            s.note_calibration(std::string("home ") + name);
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
}};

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
            float v[5] = {5.0f, 5.0f, 5.0f, 5.0f, 5.0f};
            for (size_t i = 0; i < a->speeds.size() && i < 5; ++i) v[i] = a->speeds[i];
            if (a->speeds.size() == 1) std::fill(v, v + 5, a->speeds[0]);
            int32_t p[2] = {1, 1};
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
