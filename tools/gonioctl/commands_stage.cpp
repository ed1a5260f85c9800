// SPDX-License-Identifier: LGPL-2.1-or-later
// The detector-distance stage (controller axis 5). Its distances are in the
// stage's unit (the host's: the controller counts tenths of it), its speed
// in stage units per second.
#include <cmath>
#include <memory>

#include "command.h"
#include "gonioctl.h"

namespace gonioctl::cli {

namespace {

// Without a declared stage every stage entry point returns at once and
// reports nothing, which would look like success; say so instead.
bool stage_present(Session &s, const char *command) {
    if (gc_stage_is_motorized()) return true;
    s.fail(command, "no motorized distance stage declared (set VESK_STAGE or use --stage)");
    return false;
}

// Drives the stage and waits until it is there: the controller answers the
// position request only once the move is over. A move that outlasts one
// reply's time-out is waited for again, up to a minute past its estimate.
bool stage_set(Session &s, float distance, float speed, bool no_wait) {
    const char *cmd = "stage set";
    float from = 0;
    int32_t ier = 0;
    gcgetdistance(&from, &ier);
    if (!s.check(ier, cmd)) return false;
    gcsetdistance(distance, speed, &ier);
    if (!s.check(ier, cmd)) return false;
    const double f = s.time_factor();
    const double estimate = f > 0 ? std::fabs(distance - from) / (speed * f) : 0.0;
    s.out().text(format("stage: %.3f -> %.3f at %.3f per second (about %.1f s)", from, distance,
                        speed, estimate));
    s.out().doc().num("target", distance).num("speed", speed).num("estimated_s", estimate);
    if (no_wait) {
        s.out().text("stage move sent; not waiting for it ('gonioctl stop' stops it)");
        return true;
    }
    const double t0 = s.elapsed();
    float at = 0;
    s.with_progress({{"stage", from, distance, speed * f, "", 3}}, estimate, [&](Progress &) {
        do {
            gcgetdistance(&at, &ier);
        } while (ier == GC_ERR_TIMEOUT && !s.interrupted() && s.elapsed() - t0 < estimate + 60.0);
    });
    if (s.interrupted()) {
        s.report_stop(cmd, false, true);
        return false;
    }
    if (!s.check(ier, cmd)) return false;
    const double took = s.elapsed() - t0;
    s.out().text(format("stage at %.3f after %.2f s", at, took));
    s.out().doc().num("distance", at).num("elapsed_s", took);
    return true;
}

const Registration kStage{{
    "stage",
    "Detector-distance stage",
    "detector-distance stage (needs --stage or VESK_STAGE): get, set DIST, limits [LOW HIGH], "
    "update DIST; distances in the stage's unit",
    Link::Open,
    false,
    [](CLI::App &app) -> Runner {
        struct Args {
            std::string action;
            std::vector<float> values;
            float speed = 10.0f;
            bool no_wait = false;
        };
        auto a = std::make_shared<Args>();
        app.add_option("action", a->action, "get, set, limits or update")
            ->required()
            ->check(CLI::IsMember({"get", "set", "limits", "update"}));
        app.add_option("values", a->values, "distance, or LOW HIGH for limits")->check(finite());
        app.add_option("--speed", a->speed, "set: stage units per second (default 10)")
            ->check(positive());
        app.add_flag("--no-wait", a->no_wait, "set: send the move and return");
        app.callback([a] {
            const size_t n = a->values.size();
            const std::string &act = a->action;
            const bool good = (act == "get" && n == 0) ||
                              ((act == "set" || act == "update") && n == 1) ||
                              (act == "limits" && (n == 0 || n == 2));
            if (!good) throw CLI::ValidationError("stage " + act, "wrong number of values");
        });
        return [a](Session &s) {
            const std::string command = "stage " + a->action;
            if (!stage_present(s, command.c_str())) return false;
            if (a->action == "set") return stage_set(s, a->values[0], a->speed, a->no_wait);
            int32_t ier = 0;
            if (a->action == "limits") {
                if (a->values.size() == 2) {
                    gcsetdistlimits(a->values[0], a->values[1], &ier);
                    if (!s.check(ier, command)) return false;
                }
                float low = 0, high = 0;
                gcgetdistlimits(&low, &high, &ier);
                if (!s.check(ier, command)) return false;
                s.out().text(format("stage limits %.3f %.3f", low, high));
                s.out().doc().numbers("limits", {low, high});
                return true;
            }
            float d = 0;
            if (a->action == "update")
                gcupdate_dist(a->values[0], &d, &ier);
            else
                gcgetdistance(&d, &ier);
            if (!s.check(ier, command)) return false;
            s.out().text(format("distance %.3f", d));
            s.out().doc().num("distance", d);
            return true;
        };
    },
}};

}  // namespace

}  // namespace gonioctl::cli
