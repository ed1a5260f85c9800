// SPDX-License-Identifier: LGPL-2.1-or-later
// Angles, limits and the limit check.
#include <memory>

#include "command.h"
#include "gonioctl.h"

namespace gonioctl::cli {

namespace {

const char *const kLimitNames[5] = {"2theta", "omega", "phi", "chi", "coupled"};

void show_limits(Session &s, const float *low, const float *high) {
    Json j;
    for (int i = 0; i < 5; ++i) {
        // A pair of zeros leaves the circle unrestricted.
        const bool open = low[i] == 0.0f && high[i] == 0.0f;
        if (open)
            j.null(kLimitNames[i]);
        else
            j.numbers(kLimitNames[i], {low[i], high[i]});
        s.out().text(open ? format("%-8s unrestricted", kLimitNames[i])
                          : format("%-8s %9.3f %9.3f", kLimitNames[i], low[i], high[i]));
    }
    s.out().doc().object("limits_deg", j);
}

const Registration kAngles{{
    "angles",
    "Angles and limits",
    "read the four circles (degrees)",
    Link::Open,
    false,
    [](CLI::App &) -> Runner {
        return [](Session &s) {
            float a[4] = {0, 0, 0, 0};
            int32_t ier = 0;
            gcreada(a, &ier);
            if (!s.check(ier, "angles")) return false;
            int32_t need = 0;
            gc_needupdate(&need);
            s.out().text(angles_text(a));
            if (need) s.out().text("the controller's angles have not been set: run 'update' first");
            s.out().doc().object("angles_deg", angles_json(a)).boolean("need_update", need != 0);
            return true;
        };
    },
}};

const Registration kUpdate{{
    "update",
    "Angles and limits",
    "tell the controller where the circles stand (degrees); this redefines its angles",
    Link::Open,
    false,
    [](CLI::App &app) -> Runner {
        auto req = std::make_shared<AngleSet>();
        add_angles(app, *req);
        return [req](Session &s) {
            float reported[4] = {0, 0, 0, 0};
            int32_t ier = 0;
            gcupdate(req->v, reported, &ier);
            if (!s.check(ier, "update")) return false;
            s.out().text("updated: " + angles_text(reported));
            s.out().doc().object("angles_deg", angles_json(reported));
            return true;
        };
    },
}};

const Registration kCheck{{
    "check",
    "Angles and limits",
    "check a target set (degrees) against the limits and the collision model; moves nothing",
    Link::Open,  // the library checks only while the link is open
    false,
    [](CLI::App &app) -> Runner {
        struct Args {
            AngleSet a;
            int32_t selector = 0;
        };
        auto args = std::make_shared<Args>();
        add_angles(app, args->a);
        app.add_option("--selector", args->selector,
                       "0: the arc tests a drive makes; any other value: the bounds only "
                       "(default 0)");
        return [args](Session &s) {
            int32_t ier = 0;
            gcchklimits(args->a.v, args->selector, &ier);
            s.out().doc().object("target_deg", angles_json(args->a.v)).boolean("allowed", ier == 0);
            // A refusal is the answer to the question, but scripts still see
            // it in the exit status.
            if (!s.check(ier, "check")) return false;
            s.out().text("allowed: " + angles_text(args->a.v));
            return true;
        };
    },
}};

const Registration kLimits{{
    "limits",
    "Angles and limits",
    "show (get) or set the software limits (degrees); set sends them to the controller",
    Link::None,
    false,
    [](CLI::App &app) -> Runner {
        struct Args {
            std::string action;
            bool full = false;
            std::vector<float> pair[5];
        };
        auto args = std::make_shared<Args>();
        app.add_option("action", args->action, "get or set")
            ->required()
            ->check(CLI::IsMember({"get", "set"}));
        app.add_flag("--full", args->full,
                     "get: show unrestricted circles as their full range");
        static const char *const opts[5] = {"--2theta", "--omega", "--phi", "--chi", "--coupled"};
        for (int i = 0; i < 5; ++i)
            app.add_option(opts[i], args->pair[i],
                           i == 4 ? "set: LOW,HIGH of omega minus 2theta in degrees"
                                  : "set: LOW,HIGH in degrees (0,0: unrestricted)")
                ->check(finite())
                ->expected(2)
                ->delimiter(',');
        return [args](Session &s) {
            float low[5], high[5];
            if (args->action == "get") {
                if (args->full)
                    gcgetfulllimits(low, high);
                else
                    gcgetlimits(low, high);
            } else {
                // The limits are the controller's too: setting them opens
                // the link, so that they reach it.
                if (!s.is_open() && !s.open("limits")) return false;
                gcgetlimits(low, high);
                for (int i = 0; i < 5; ++i) {
                    if (args->pair[i].size() != 2) continue;
                    low[i] = args->pair[i][0];
                    high[i] = args->pair[i][1];
                }
                gcsetlimits(low, high);
                gcgetlimits(low, high);
            }
            show_limits(s, low, high);
            return true;
        };
    },
}};

}  // namespace

}  // namespace gonioctl::cli
