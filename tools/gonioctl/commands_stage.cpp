// SPDX-License-Identifier: LGPL-2.1-or-later
// The detector-distance stage (controller axis 5). Its distances are in the
// stage's unit (the host's: the controller counts tenths of it), its speed
// in stage units per second.
#include <unistd.h>

#include <cmath>
#include <memory>

#include "commands.h"
#include "gonioctl.h"

namespace gonioctl::cli {

namespace {

// Without a declared stage every stage entry point returns at once and
// reports nothing, which would look like success; say so instead.
bool stage_present(Session &s, const char *command) {
    // The check comes first because the stage calls would otherwise return quietly with no error.
    if (gc_stage_is_motorized()) return true;
    s.fail(command,
           "no motorized distance stage declared (use --stage, VESK_STAGE, or stage = true under "
           "[goniometer] in the configuration file)",
           kKindRefused);
    return false;
}

// Drives the stage and waits until it is there: the controller answers the
// position request only once the move is over. A move that outlasts one
// reply's time-out is waited for again, up to a minute past its estimate.
bool stage_set(Session &s, float distance, float speed, bool no_wait) {
    const char *cmd = "stage set";
    float from = 0;
    int32_t ier = 0;
    // The starting position is needed both for the time estimate and for the move record.
    gcgetdistance(&from, &ier);
    if (!s.check(ier, cmd)) return false;
    gcsetdistance(distance, speed, &ier);
    if (!s.check(ier, cmd)) return false;
    const double f = s.time_factor();
    // The estimate is distance over the scaled speed: 40 to 55 at 10 per second with f = 1 gives
    // 1.5 s. With f zero or below the estimate is 0 and only the minute's grace applies.
    const double estimate = f > 0 ? std::fabs(distance - from) / (speed * f) : 0.0;
    s.out().text(format("stage: %.3f -> %.3f at %.3f per second (about %.1f s)", from, distance,
                        speed, estimate));
    s.out().doc().num("target", distance).num("speed", speed).num("estimated_s", estimate);
    MoveRecord m = new_move(s, "stage move", format("stage %.3f -> %.3f", from, distance), estimate);
    // Index 4 is the stage, controller axis 5. mask 16 is 1 << 4, marking that axis alone in the
    // record.
    m.from[4] = from;
    m.to[4] = distance;
    m.travel[4] = distance - from;
    // The recorded speed is scaled by the time factor, as the estimate is.
    m.speed[4] = static_cast<float>(speed * f);
    m.mask = 16;
    if (no_wait) {
        // note_move records the move so that a later run can follow it. If recording fails, the
        // move still runs and the records' problem is shown as a warning.
        if (s.note_move(m)) {
            s.out().text("stage move sent; not waiting for it ('gonioctl wait' follows it, "
                         "'gonioctl stop' stops it)");
        } else {
            s.out().text("stage move sent; not waiting for it ('gonioctl stop' stops it)");
            s.out().warn("the move is not recorded, so no other run can follow it: " +
                         s.records().problem());
        }
        return true;
    }
    // The activity and the move are set before blocking and cleared right after, so they cover
    // exactly the time spent waiting.
    s.set_activity(cmd, m.summary);
    s.set_move(m);
    const double t0 = s.elapsed();
    float at = 0;
    s.with_progress({{"stage", from, distance, speed * f, "", 3}}, estimate, [&](Progress &) {
        do {
            // As in the shutter waits, each timed-out position request is sent again until a real
            // reply, an interruption, or the estimate plus 60 s.
            gcgetdistance(&at, &ier);
        } while (ier == GC_ERR_TIMEOUT && !s.interrupted() && s.elapsed() - t0 < estimate + 60.0);
    });
    s.clear_move();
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
    "detector-distance stage (needs --stage, VESK_STAGE or the configuration): distances in "
    "the stage's unit",
    Link::Open,
    false,
    false,
    [](CLI::App &app) -> Runner {
        struct Args {
            double distance = 0, low = 0, high = 0;
            double speed = 10.0;
            bool no_wait = false;
        };
        auto a = std::make_shared<Args>();
        add_action(app, "get", "read the position");
        CLI::App *set = add_action(app, "set", "move the stage and wait until it is there");
        set->add_option("distance", a->distance, "where to, in the stage's unit")
            ->required()
            ->check(number_in("stage units", GCX_VALUE_STAGE_POSITION));
        value_name(set->add_option("--speed", a->speed, "stage units per second (default 10)"),
                   "UNITS/S")
            ->check(number_in("stage units per second", GCX_VALUE_STAGE_SPEED));
        set->add_flag("--no-wait", a->no_wait,
                      "send the move and return; the move is recorded ('gonioctl wait')");
        CLI::App *limits = add_action(app, "limits", "show the stage limits, or set LOW HIGH");
        limits->add_option("low", a->low, "low limit, stage units")
            ->check(number_in("stage units", GCX_VALUE_STAGE_POSITION));
        limits->add_option("high", a->high, "high limit, stage units")
            ->check(number_in("stage units", GCX_VALUE_STAGE_POSITION));
        // One limit alone is refused; both together set the limits, and neither only shows them.
        limits->callback([limits] {
            if (limits->count("low") != limits->count("high"))
                throw CLI::ValidationError("stage limits", "give both LOW and HIGH, or neither");
        });
        CLI::App *update = add_action(app, "update", "tell the controller where the stage stands");
        update->add_option("distance", a->distance, "where it stands, stage units")
            ->required()
            ->check(number_in("stage units", GCX_VALUE_STAGE_POSITION));
        app.require_subcommand(1, 1);
        return [a, &app, limits](Session &s) {
            const std::string action = chosen_action(app);
            const std::string command = "stage";
            if (!stage_present(s, command.c_str())) return false;
            // Used both by set and by update.
            const auto distance = static_cast<float>(a->distance);
            if (action == "set") return stage_set(s, distance, static_cast<float>(a->speed), a->no_wait);
            int32_t ier = 0;
            if (action == "limits") {
                // New limits are set first; then the limits are always read back, so the output
                // shows what the controller holds.
                if (limits->count("low")) {
                    gcsetdistlimits(static_cast<float>(a->low), static_cast<float>(a->high), &ier);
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
            // update tells the controller where the stage stands and reports the distance it
            // returns; get only reads.
            if (action == "update")
                gcupdate_dist(distance, &d, &ier);
            else
                gcgetdistance(&d, &ier);
            if (!s.check(ier, command)) return false;
            s.out().text(format("distance %.3f", d));
            s.out().doc().num("distance", d);
            return true;
        };
    },
    {{"--stage stage set 55 --speed 10", "move the stage to 55 and wait"},
     {"--stage stage limits 10 80", "set the stage limits"}},
    {"distance: the position", "target, speed, estimated_s: of a move (set)",
     "elapsed_s: how long the move took", "limits: [low, high] (limits)"},
    true,  // reads the configuration
    true,  // moves
}};

}  // namespace

}  // namespace gonioctl::cli
