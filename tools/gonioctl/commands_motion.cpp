// SPDX-License-Identifier: LGPL-2.1-or-later
// Driving, homing, encoder set and manual mode.
#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "commands.h"
#include "gonioctl.h"

namespace gonioctl::cli {

namespace {

constexpr float kDefaultSpeed = 5.0f;       // degrees per second
constexpr float kDefaultTimeout = 300.0f;   // seconds
constexpr double kTimeoutMargin = 60.0;     // beyond the estimated time of a long move

// Index of a circle (GC_CIRCLE_...) in the angle and speed arrays.
constexpr int index_of(int circle) {
    return circle - GC_CIRCLE_2THETA;
}
constexpr int kTwoTheta = index_of(GC_CIRCLE_2THETA);
constexpr int kOmega = index_of(GC_CIRCLE_OMEGA);

// Reports a failed motion call, with a hint where the fix is known.
void report(Session &s, const char *command, int32_t ier) {
    s.check(ier, command);
    if (ier == GC_ERR_NEED_UPDATE)
        s.out().warn("run 'update 2THETA OMEGA PHI CHI' before it in the same invocation");
}

// The angle reduced into 0 to 360 degrees, as the controller reports it.
double angle_mod(double x) {
    double r = std::fmod(x, 360.0);
    return r < 0 ? r + 360.0 : r;
}

// The signed distance each circle travels, as the library works it out:
// never through its cut reference (2-theta and, on type 3, omega never pass
// 180 degrees; the others take the shorter way round).
void distances(const float *from, const float *to, int type, double d[4]) {
    const double cut[4] = {180.0, type == 3 ? 180.0 : from[1] + 180.0, from[2] + 180.0,
                           from[3] + 180.0};
    for (int k = 0; k < 4; ++k)
        d[k] = angle_mod(to[k] - cut[k]) - angle_mod(from[k] - cut[k]);
}

// The live lines of a drive and its estimated real duration.
std::vector<ProgressItem> drive_items(Session &s, const DriveRequest &r, const float *speeds,
                                      int32_t mask, double &seconds) {
    const float *from = s.reports().angles;
    double d[4];
    distances(from, r.target.v, gcget_goniometer(), d);
    const double f = s.time_factor();
    std::vector<ProgressItem> items;
    seconds = 0;
    for (int k = 0; k < 4; ++k) {
        if (!(mask & (1 << k))) continue;
        double way = d[k], speed = speeds[k];
        if (r.rotate_phi) way = 360.0;  // one full turn of phi
        // Omega goes no faster than 2-theta when both move.
        if (k == kOmega && (mask & (1 << kTwoTheta)))
            speed = std::min(speeds[kTwoTheta], speeds[kOmega]);
        const double real_speed = speed * f;
        items.push_back(
            {circle_name(GC_CIRCLE_2THETA + k), from[k], from[k] + way, real_speed, "", 3});
        if (real_speed > 0) seconds = std::max(seconds, std::fabs(way) / real_speed);
    }
    if (r.lead_ms) seconds += *r.lead_ms / 1000.0;
    if (r.trail_ms) seconds += *r.trail_ms / 1000.0;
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

}  // namespace

bool cmd_drive(Session &s, const DriveRequest &r) {
    const char *cmd = "drive";
    float speeds[4];
    for (int i = 0; i < 4; ++i)
        speeds[i] = r.speeds.empty() ? kDefaultSpeed
                                     : (r.speeds.size() == 1 ? r.speeds[0] : r.speeds[i]);

    int32_t flags = r.extra_flags;
    if (r.gate) flags |= GC_FLAG_DETECTOR_GATE;
    if (r.shutter) flags |= GC_FLAG_SHUTTER_OPEN | GC_FLAG_SHUTTER_CLOSE;
    if (r.attenuator) flags |= GC_FLAG_ATTENUATED_OPEN | GC_FLAG_SHUTTER_CLOSE;
    if (r.rewind) flags |= GC_FLAG_REWIND;
    if (r.count > 0) flags |= GC_FLAG_COUNT;
    const int32_t mode =
        r.rotate_phi ? GC_DRIVE_ROTATE_PHI : (r.oscillate ? GC_DRIVE_OSCILLATE : GC_DRIVE_MOVE);
    const int32_t nreadings = r.count > 0 ? r.count : r.readings;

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

    Reports &rep = s.reports();
    const double t0 = s.elapsed();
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
    const int32_t mask = rep.motion_mask;
    double estimate = 0;
    std::vector<ProgressItem> items = drive_items(s, r, speeds, mask, estimate);
    std::vector<std::string> moving;
    for (const auto &it : items) moving.push_back(it.name);
    Json &d = s.out().doc();
    d.object("target_deg", angles_json(r.target.v))
        .strings("moving", moving)
        .integer("moving_mask", mask)
        .integer("mode", mode)
        .integer("flags", flags)
        .num("estimated_s", estimate);
    s.out().text("drive: " + moves_text(items) +
                 (items.empty() ? std::string() : format(" (about %.1f s)", estimate)));
    if (r.no_wait) {
        s.out().text("drive sent; not waiting for it ('gonioctl stop' stops it)");
        d.boolean("waited", false);
        return true;
    }

    const float timeout =
        r.timeout ? *r.timeout
                  : static_cast<float>(std::max<double>(kDefaultTimeout, estimate + kTimeoutMargin));
    // One record at a time, so that readings and the angle reply are seen as
    // they come; the drive is over once the angle reply and every expected
    // reading have arrived.
    const int angle_base = rep.angle_reports;
    std::vector<double> readings;
    const bool done = s.with_progress(items, estimate, [&](Progress &p) {
        for (;;) {
            if (timeout > 0 && s.elapsed() - t0 > timeout) {
                s.check(GC_ERR_TIMEOUT, cmd);
                s.out().warn("the controller may still be moving: 'gonioctl stop' stops it");
                return false;
            }
            int32_t reading = INT32_MIN;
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

namespace {

const Registration kDrive{{
    "drive",
    "Motion",
    "drive the circles to a set of angles (degrees) and wait for the move",
    Link::Open,
    false,
    [](CLI::App &app) -> Runner {
        struct Args {
            DriveRequest r;
            int32_t lead = 0, trail = 0;
            float timeout = 0;
            CLI::Option *lead_opt, *trail_opt, *timeout_opt;
        };
        auto a = std::make_shared<Args>();
        DriveRequest &r = a->r;
        add_angles(app, r.target);
        app.add_option("--speed", r.speeds,
                       "degrees per second, one for all circles or four: S1,S2,S3,S4 (default 5)")
            ->delimiter(',')
            ->check(positive());
        auto *osc = app.add_flag("--oscillate", r.oscillate,
                                 "oscillation scan over the first moving circle (types 2 and 4)");
        app.add_flag("--rotate-phi", r.rotate_phi,
                     "one full turn of phi with detector gate and shutter")
            ->excludes(osc);
        app.add_flag("--gate", r.gate, "detector gate on before and off after the scan");
        app.add_flag("--shutter", r.shutter, "shutter open during the scan");
        app.add_flag("--attenuator", r.attenuator, "attenuated exposure during the scan");
        app.add_flag("--rewind", r.rewind, "drive the scan circle back afterwards");
        app.add_option("--count", r.count,
                       "readings of the counting command, type 3 (default 0: none)")
            ->check(CLI::Range(0, 999999));
        app.add_option("--count-value", r.count_value,
                       "the counting command's time per reading in seconds (default 1)")
            ->check(positive());
        app.add_option("--readings", r.readings,
                       "oscillation: readings over the whole scan (default 0)")
            ->check(CLI::Range(0, 999999));
        a->lead_opt = app.add_option("--lead", a->lead,
                                     "gate: ms between gate on and shutter open "
                                     "(default: the library's, 0)")
                          ->check(CLI::Range(0, 99999));
        a->trail_opt = app.add_option("--trail", a->trail,
                                      "gate: ms between the end of the scan and gate off "
                                      "(default: the library's, 0)")
                           ->check(CLI::Range(0, 99999));
        app.add_option("--flags", r.extra_flags,
                       "further flag bits: 1 count, 2 gate, 4 shutter close, 8 rewind, "
                       "16 shutter open, 32 counter reset, 64 attenuated open (default 0)")
            ->check(CLI::Range(0, 127));
        a->timeout_opt =
            app.add_option("--timeout", a->timeout,
                           "seconds to wait for each reply and in all; 0 waits without limit "
                           "(default 300, or the estimated time of a longer move plus 60)")
                ->check(CLI::NonNegativeNumber & finite());
        app.add_flag("--no-wait", r.no_wait,
                     "send the drive and return; 'gonioctl stop' stops the move");
        app.callback([a] {
            const size_t n = a->r.speeds.size();
            if (n != 0 && n != 1 && n != 4)
                throw CLI::ValidationError("--speed", "give one speed or four");
            if (*a->lead_opt) a->r.lead_ms = a->lead;
            if (*a->trail_opt) a->r.trail_ms = a->trail;
            if (*a->timeout_opt) a->r.timeout = a->timeout;
        });
        return [a](Session &s) { return cmd_drive(s, a->r); };
    },
}};

const Registration kHome{{
    "home",
    "Motion",
    "home one circle: drive it to its reference position and wait",
    Link::Open,
    false,
    [](CLI::App &app) -> Runner {
        struct Args {
            int circle = GC_CIRCLE_2THETA;
            float speed = 5.0f;
        };
        auto a = std::make_shared<Args>();
        app.add_option("circle", a->circle, "1 or 2theta, 2 or omega, 3 or phi, 4 or chi")
            ->required()
            ->transform(circle());
        app.add_option("--speed", a->speed, "homing speed in degrees per second (default 5)")
            ->check(positive());
        return [a](Session &s) {
            const char *cmd = "home";
            const char *name = circle_name(a->circle);
            float from[4];
            int32_t ier = 0;
            gcreada(from, &ier);
            if (!s.check(ier, cmd)) return false;
            const double f = s.time_factor();
            const double at = from[index_of(a->circle)];
            // The estimate takes the reference position to be at 0 degrees.
            const double estimate = f > 0 ? std::fabs(at) / (a->speed * f) : 0.0;
            s.out().text(format("homing %s from %.3f at %.1f deg/s (about %.1f s)", name, at,
                                a->speed, estimate));
            const double t0 = s.elapsed();
            s.with_progress({{name, at, 0.0, a->speed * f, "", 3}}, estimate,
                            [&](Progress &) { gchome_axis(a->circle, a->speed, &ier); });
            if (ier == GC_ERR_HOME_LOST || s.interrupted()) {
                s.report_stop(cmd, ier == GC_ERR_HOME_LOST);
                s.out().warn(error_text(GC_ERR_HOME_LOST));
                return false;
            }
            if (!s.check(ier, cmd)) return false;
            const double took = s.elapsed() - t0;
            float now[4];
            gcreada(now, &ier);
            if (!s.check(ier, cmd)) return false;
            s.out().text(format("%s homed in %.2f s at ", name, took) + angles_text(now));
            s.out()
                .doc()
                .str("circle", name)
                .num("elapsed_s", took)
                .object("angles_deg", angles_json(now));
            return true;
        };
    },
}};

const Registration kEncoder{{
    "encoder",
    "Motion",
    "set the encoder of a circle to a value in degrees",
    Link::Open,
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
        app.add_option("value", a->value, "degrees")->required()->check(finite());
        return [a](Session &s) {
            int32_t ier = 0;
            gcencoder_set(a->circle, a->value, &ier);
            if (!s.check(ier, "encoder")) return false;
            s.out().text(format("%s encoder set to %.4f", circle_name(a->circle), a->value));
            s.out().doc().str("circle", circle_name(a->circle)).num("value_deg", a->value);
            return true;
        };
    },
}};

const Registration kManual{{
    "manual",
    "Motion",
    "set the manual-mode speeds and put the controller into manual mode",
    Link::Open,
    false,
    [](CLI::App &app) -> Runner {
        struct Args {
            std::vector<float> speeds;
            std::vector<int32_t> params;
        };
        auto a = std::make_shared<Args>();
        app.add_option("--speed", a->speeds,
                       "degrees per second, one for all or up to five: the four circles and "
                       "the stage (stage units per second) (default 5)")
            ->delimiter(',')
            ->check(positive())
            ->expected(1, 5);
        app.add_option("--params", a->params,
                       "the two manual-mode parameters P1,P2, 1 to 32767 (default 1,1)")
            ->delimiter(',')
            ->check(CLI::Range(1, 32767))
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
}};

}  // namespace

}  // namespace gonioctl::cli
