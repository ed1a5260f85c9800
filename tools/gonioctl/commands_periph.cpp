// SPDX-License-Identifier: LGPL-2.1-or-later
// Shutter, attenuator, detector signals and the X-ray generator.
#include <memory>

#include "command.h"
#include "gonioctl.h"

namespace gonioctl::cli {

namespace {

void show_shutter(Session &s) {
    int32_t open = 0, att = 0;
    float seconds = 0;
    gcshut_status(&open, &seconds);
    gcattn_status(&att);
    const char *att_text = att ? "in" : "out";
    s.out().text(open ? format("shutter open (%.1f s), attenuator %s", seconds, att_text)
                      : format("shutter closed, attenuator %s", att_text));
    s.out().doc().boolean("shutter_open", open != 0).boolean("attenuator_in", att != 0);
    if (open)
        s.out().doc().num("open_s", seconds);
    else
        s.out().doc().null("open_s");
}

// Waits until the controller has carried out a timed sequence it was sent:
// the angle request that follows it is answered only then. A sequence that
// outlasts one reply's time-out is waited for again, up to a minute past
// its length.
bool wait_for_sequence(Session &s, const char *command, const char *what, double ms) {
    const double f = s.time_factor();
    const double seconds = f > 0 ? ms / 1000.0 / f : 0.0;
    const double t0 = s.elapsed();
    int32_t ier = 0;
    s.with_progress({{what, 0, 0, 0, "", 0}}, seconds, [&](Progress &) {
        float a[4];
        do {
            gcreada(a, &ier);
        } while (ier == GC_ERR_TIMEOUT && !s.interrupted() && s.elapsed() - t0 < seconds + 60.0);
    });
    if (s.interrupted()) {
        // The reset stops the sequence and closes the shutter.
        s.report_stop(command, false);
        return false;
    }
    if (!s.check(ier, command)) return false;
    s.out().doc().num("elapsed_s", s.elapsed() - t0);
    return true;
}

struct DelayArgs {
    std::string action;
    int32_t delay_ms = 0;
    bool no_wait = false;
};

void add_delay(CLI::App &app, DelayArgs &a, const char *what) {
    app.add_option("--delay", a.delay_ms,
                   std::string("ms the controller waits before it ") + what +
                       ", 0 to 99999 (default 0)")
        ->check(CLI::Range(0, 99999));
    app.add_flag("--no-wait", a.no_wait, "with --delay: return without waiting for it");
}

const Registration kShutter{{
    "shutter",
    "Peripherals",
    "open, close or show the X-ray shutter",
    Link::Open,
    false,
    [](CLI::App &app) -> Runner {
        auto a = std::make_shared<DelayArgs>();
        app.add_option("action", a->action, "open, close or status")
            ->required()
            ->check(CLI::IsMember({"open", "close", "status"}));
        add_delay(app, *a, "switches the shutter");
        return [a](Session &s) {
            if (a->action != "status") {
                const int32_t mode = a->action == "open" ? 1 : 0;
                int32_t ier = 0;
                if (a->delay_ms > 0)
                    gcshutter_delayed(mode, a->delay_ms, &ier);
                else
                    gcshutter(mode, &ier);
                if (!s.check(ier, "shutter")) return false;
                if (a->delay_ms > 0 && !a->no_wait &&
                    !wait_for_sequence(s, "shutter", "delay", a->delay_ms))
                    return false;
            }
            show_shutter(s);
            return true;
        };
    },
}};

const Registration kAttenuator{{
    "attenuator",
    "Peripherals",
    "attenuator: in (shutter open with the attenuator in), open, close, status",
    Link::Open,
    false,
    [](CLI::App &app) -> Runner {
        auto a = std::make_shared<DelayArgs>();
        app.add_option("action", a->action, "in, open, close or status")
            ->required()
            ->check(CLI::IsMember({"in", "open", "close", "status"}));
        add_delay(app, *a, "opens or closes (open and close only)");
        return [a](Session &s) {
            int32_t ier = 0;
            if (a->action == "in") {
                gcinat(&ier);
            } else if (a->action == "open" || a->action == "close") {
                gcatten_delayed(a->action == "open" ? 1 : 0, a->delay_ms, &ier);
            }
            if (!s.check(ier, "attenuator")) return false;
            if (a->action != "status" && a->action != "in" && a->delay_ms > 0 && !a->no_wait &&
                !wait_for_sequence(s, "attenuator", "delay", a->delay_ms))
                return false;
            show_shutter(s);
            return true;
        };
    },
}};

const Registration kDetector{{
    "detector",
    "Peripherals",
    "detector signal: on, off, gate MS, expose LEAD EXP TRAIL, attenuated LEAD EXP TRAIL "
    "(times in ms; the timed ones are waited for)",
    Link::Open,
    false,
    [](CLI::App &app) -> Runner {
        struct Args {
            std::string action;
            std::vector<int32_t> times;
            bool no_wait = false;
        };
        auto a = std::make_shared<Args>();
        app.add_option("action", a->action, "on, off, gate, expose or attenuated")
            ->required()
            ->check(CLI::IsMember({"on", "off", "gate", "expose", "attenuated"}));
        app.add_option("times", a->times, "times in ms, 0 to 99999")
            ->check(CLI::Range(0, 99999));
        app.add_flag("--no-wait", a->no_wait, "send a timed sequence and return");
        app.callback([a] {
            const size_t want = a->action == "gate"                           ? 1
                                : (a->action == "on" || a->action == "off") ? 0
                                                                              : 3;
            if (a->times.size() != want)
                throw CLI::ValidationError("detector " + a->action,
                                           "expects " + std::to_string(want) + " time(s) in ms");
        });
        return [a](Session &s) {
            const auto &t = a->times;
            int32_t ier = 0;
            std::string what;
            if (a->action == "on") {
                gcenable_det(&ier);
                what = "detector signal on";
            } else if (a->action == "off") {
                gcdisable_det(&ier);
                what = "detector signal off";
            } else if (a->action == "gate") {
                gcenwaitdis_det(t.at(0));
                what = format("detector gate of %d ms", t.at(0));
            } else {
                if (a->action == "expose")
                    gcenwaitsh_det(t.at(0), t.at(1), t.at(2));
                else
                    gcenwaitat_det(t.at(0), t.at(1), t.at(2));
                what = format("%s: lead %d ms, exposure %d ms, trail %d ms",
                              a->action == "expose" ? "exposure" : "attenuated exposure", t[0],
                              t[1], t[2]);
            }
            if (!s.check(ier, "detector")) return false;
            s.out().doc().str("action", a->action);
            if (!t.empty()) s.out().doc().numbers("times_ms", {t.begin(), t.end()});
            double total = 0;
            for (int32_t ms : t) total += ms;
            if (t.empty() || a->no_wait) {
                s.out().text(what + (t.empty() ? "" : " sent"));
                return true;
            }
            s.out().text(what + format(" (about %.1f s)", total / 1000.0));
            if (!wait_for_sequence(s, "detector", a->action.c_str(), total)) return false;
            s.out().text(format("%s done", a->action.c_str()));
            return true;
        };
    },
}};

bool generator_get(Session &s, const char *command) {
    float kv = 0, ma = 0;
    int32_t ier = 0;
    gcget_generator(&kv, &ma, &ier);
    if (!s.check(ier, command)) return false;
    s.out().text(format("generator %.0f kV %.0f mA", kv, ma));
    s.out().doc().num("voltage_kv", kv).num("current_ma", ma);
    return true;
}

const Registration kGenerator{{
    "generator",
    "Peripherals",
    "X-ray generator: get, or set KV MA (voltage in kV, current in mA)",
    Link::Open,
    false,
    [](CLI::App &app) -> Runner {
        struct Args {
            std::string action;
            std::vector<float> values;
        };
        auto a = std::make_shared<Args>();
        app.add_option("action", a->action, "get or set")
            ->required()
            ->check(CLI::IsMember({"get", "set"}));
        app.add_option("values", a->values, "set: voltage in kV and current in mA")
            ->check(finite() & CLI::NonNegativeNumber);
        app.callback([a] {
            if (a->values.size() != (a->action == "set" ? 2u : 0u))
                throw CLI::ValidationError("generator " + a->action,
                                           a->action == "set" ? "expects KV MA" : "takes no values");
        });
        return [a](Session &s) {
            if (a->action == "get") return generator_get(s, "generator get");
            int32_t ier = 0;
            gcset_generator(a->values.at(0), a->values.at(1), &ier);
            if (!s.check(ier, "generator set")) return false;
            return generator_get(s, "generator set");
        };
    },
}};

}  // namespace

}  // namespace gonioctl::cli
