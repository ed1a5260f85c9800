// SPDX-License-Identifier: LGPL-2.1-or-later
// Shutter, attenuator, detector signals and the X-ray generator.
#include <memory>

#include "command.h"
#include "gonioctl.h"

namespace gonioctl::cli {

namespace {

// The shutter and attenuator as the controller has them (the status words
// of an angle reply): the instrument's truth, whoever switched them. How
// long the shutter has been open is known only when this run opened it.
bool show_shutter(Session &s, const char *command) {
    // Only the status outputs of this call are used; the four angles are read and then dropped.
    float angles[4];
    int32_t words[2] = {0, 0}, shutter = 0, attenuator = 0, ier = 0;
    // A nonzero ier means the controller gave no valid status reply, so its shutter and attenuator
    // words cannot be believed.
    gcx_read_status(angles, words, &shutter, &attenuator, &ier);
    Json &d = s.out().doc();
    // On a failed read the error still goes through check and its verdict is returned. The
    // library's own memory of the last switch is offered only as a notice, never put into the JSON
    // document.
    if (ier != 0) {
        const bool ok = s.check(ier, command);
        int32_t open = 0;
        float seconds = 0;
        gcshut_status(&open, &seconds);
        // The notice appears only when the session's shutter report is zero or above.
        if (s.reports().shutter >= 0)
            s.out().notice(std::string("not confirmed by the controller: this run last ") +
                           (open ? "opened" : "closed") + " the shutter (the library's memory)");
        return ok;
    }
    // A good reply is recorded in the session before anything is printed, together with the
    // shutter and attenuator state it carried.
    s.note_read();
    s.note_shutter(shutter != 0, attenuator != 0);
    int32_t remembered = 0, att_remembered = 0;
    float seconds = 0;
    gcshut_status(&remembered, &seconds);
    gcattn_status(&att_remembered);
    // The library's open-time counter is believed only when three things agree: the session report
    // is above zero, the library remembers opening it, and the controller says it is open. If
    // another program opened the shutter, remembered is 0 and open_s becomes null.
    const bool opened_here = s.reports().shutter > 0 && remembered && shutter;
    std::string line = std::string("shutter ") + (shutter ? "open" : "closed") + ", attenuator " +
                       (attenuator ? "in" : "out") + " (as the controller reports them)";
    if (opened_here) line += format("; open for %.1f s since this run opened it", seconds);
    s.out().text(line);
    d.boolean("shutter_open", shutter != 0)
        .boolean("attenuator_in", attenuator != 0)
        .str("source", "controller");
    // open_s is written as null rather than left out, so the document always has the same keys.
    if (opened_here)
        d.num("open_s", seconds);
    else
        d.null("open_s");
    return true;
}

// Waits until the controller has carried out a timed sequence it was sent:
// the angle request that follows it is answered only then. A sequence that
// outlasts one reply's time-out is waited for again, up to a minute past
// its length.
bool wait_for_sequence(Session &s, const char *command, const char *what, double ms) {
    // The time factor scales waiting. With 2500 ms and f = 1 the wait is 2.5 s; with f = 2 it is
    // 1.25 s. With f zero or below the length is 0, so only the one-minute grace remains.
    const double f = s.time_factor();
    const double seconds = f > 0 ? ms / 1000.0 / f : 0.0;
    const double t0 = s.elapsed();
    int32_t ier = 0;
    // The angle request is sent only to block: its answer comes once the sequence is over, and the
    // angles themselves are ignored.
    s.with_progress({{what, 0, 0, 0, "", 0}}, seconds, [&](Progress &) {
        float a[4];
        // Each timed-out reply is asked for again. The loop ends on any other result, whether
        // success or a different error, on Ctrl-C, or once the length plus 60 s has passed. The
        // last ier is judged afterwards.
        do {
            gcreada(a, &ier);
        } while (ier == GC_ERR_TIMEOUT && !s.interrupted() && s.elapsed() - t0 < seconds + 60.0);
    });
    // Interruption is tested before ier, because ier may still hold the time-out that was pending
    // when the user stopped.
    if (s.interrupted()) {
        // The reset stops the sequence and closes the shutter.
        s.report_stop(command, false);
        return false;
    }
    if (!s.check(ier, command)) return false;
    // elapsed_s counts from just before the wait began.
    s.out().doc().num("elapsed_s", s.elapsed() - t0);
    return true;
}

// One instance per action, so the --delay given to one action does not share storage with
// another's.
struct DelayArgs {
    double delay_ms = 0;
    bool no_wait = false;
};

void add_delay(CLI::App &app, DelayArgs &a, const char *what) {
    // The delay is range-checked against the library's shutter-delay limits and shown as MS in
    // help.
    value_name(app.add_option("--delay", a.delay_ms,
                              std::string("ms the controller waits before it ") + what +
                                  " (default 0)"),
               "MS")
        ->check(number_in("ms", GCX_VALUE_SHUTTER_DELAY));
    app.add_flag("--no-wait", a.no_wait, "with --delay: return without waiting for it");
}

// Switches (mode as gcshutter), waits for a delay, shows the controller's view.
bool switch_and_show(Session &s, const char *command, const DelayArgs &d, bool attenuated,
                     int32_t mode) {
    int32_t ier = 0;
    // The fractional part is dropped: --delay 2.7 sends 2 ms.
    const auto delay = static_cast<int32_t>(d.delay_ms);
    // Attenuated switching always uses the delayed call, even with a delay of 0. The shutter uses
    // the plain call when there is no delay.
    if (attenuated)
        gcatten_delayed(mode, delay, &ier);
    else if (delay > 0)
        gcshutter_delayed(mode, delay, &ier);
    else
        gcshutter(mode, &ier);
    if (!s.check(ier, command)) return false;
    // --no-wait matters only with a positive delay; with no delay the state is read back straight
    // away.
    if (delay > 0 && d.no_wait) {
        s.out().text(format("sent; the controller switches in %d ms", delay));
        return true;
    }
    // The controller answers the next angle request only after the delay, so waiting here keeps
    // show_shutter from reading a reply that is still held back.
    if (delay > 0 && !wait_for_sequence(s, command, "delay", delay)) return false;
    return show_shutter(s, command);
}

// Exactly one of open, close or status must be given. Open and close switch the shutter and then
// show the controller's view.
const Registration kShutter{{
    "shutter",
    "Peripherals",
    "open or close the X-ray shutter, or show it as the controller reports it",
    Link::Open,
    false,
    false,
    [](CLI::App &app) -> Runner {
        // Held by shared_ptr so the options stay alive inside the returned runner after this
        // builder returns.
        auto open = std::make_shared<DelayArgs>();
        auto close = std::make_shared<DelayArgs>();
        add_delay(*add_action(app, "open", "open the shutter"), *open, "opens it");
        add_delay(*add_action(app, "close", "close the shutter"), *close, "closes it");
        add_action(app, "status", "show the shutter and attenuator as the controller reports them");
        app.require_subcommand(1, 1);
        // app is captured by reference, so the CLI::App must outlive the runner.
        return [&app, open, close](Session &s) {
            const std::string action = chosen_action(app);
            if (action == "open") return switch_and_show(s, "shutter", *open, false, 1);
            if (action == "close") return switch_and_show(s, "shutter", *close, false, 0);
            // status is the only action left, and it just reads.
            return show_shutter(s, "shutter");
        };
    },
    {{"shutter status", "ask the controller whether the shutter is open"},
     {"shutter open --delay 500", "open it after half a second"}},
    {"shutter_open, attenuator_in: as the controller's status words say",
     "source: \"controller\"", "open_s: seconds open, when this run opened it, else null",
     "elapsed_s: after a waited delay"},
}};

// Like shutter, except that in opens the shutter with the attenuator in and takes no delay. Open
// and close go through the attenuated delayed call.
const Registration kAttenuator{{
    "attenuator",
    "Peripherals",
    "attenuator: in (shutter open with the attenuator in), open, close (delayed attenuated "
    "switching), or status as the controller reports it",
    Link::Open,
    false,
    false,
    [](CLI::App &app) -> Runner {
        auto open = std::make_shared<DelayArgs>();
        auto close = std::make_shared<DelayArgs>();
        add_action(app, "in", "open the shutter with the attenuator in");
        add_delay(*add_action(app, "open", "attenuated opening"), *open, "opens");
        add_delay(*add_action(app, "close", "closing"), *close, "closes");
        add_action(app, "status", "show the shutter and attenuator as the controller reports them");
        app.require_subcommand(1, 1);
        return [&app, open, close](Session &s) {
            const std::string action = chosen_action(app);
            if (action == "in") {
                int32_t ier = 0;
                // The result is reported only after check accepts ier, and it is the controller's
                // status, not what was asked for.
                gcinat(&ier);
                if (!s.check(ier, "attenuator")) return false;
                return show_shutter(s, "attenuator");
            }
            if (action == "open") return switch_and_show(s, "attenuator", *open, true, 1);
            if (action == "close") return switch_and_show(s, "attenuator", *close, true, 0);
            return show_shutter(s, "attenuator");
        };
    },
    {{"attenuator in", "open the shutter with the attenuator in"},
     {"attenuator status", "ask the controller"}},
    {"as shutter"},
}};

// on and off switch the detector signal. gate, expose and attenuated send a timed sequence and,
// unless --no-wait is given, wait for it to run out.
const Registration kDetector{{
    "detector",
    "Peripherals",
    "detector signal on or off, and the timed sequences (times in ms, waited for)",
    Link::Open,
    false,
    false,
    [](CLI::App &app) -> Runner {
        // Only one action runs per call, so the times share one array: gate uses t[0], and expose
        // and attenuated use t[0..2] as lead, exposure and trail.
        struct Args {
            double t[3] = {0, 0, 0};
            bool no_wait = false;
        };
        auto a = std::make_shared<Args>();
        add_action(app, "on", "detector signal on");
        add_action(app, "off", "detector signal off");
        // Each time is a required positional, range-checked as milliseconds, and stored in its
        // slot of a->t.
        auto time_arg = [&](CLI::App *act, int i, const char *name, const char *what) {
            act->add_option(name, a->t[i], std::string(what) + ", ms")
                ->required()
                ->check(number_in("ms", GCX_VALUE_MILLISECONDS));
        };
        CLI::App *gate = add_action(app, "gate", "detector signal on for MS, then off");
        time_arg(gate, 0, "ms", "how long the signal stays on");
        // expose and attenuated take the same three times and differ only in which line they
        // switch.
        for (const char *name : {"expose", "attenuated"}) {
            CLI::App *act = add_action(app, name,
                                       std::string(name) == "expose"
                                           ? "signal on, LEAD, shutter open for EXPOSURE, "
                                             "closed, TRAIL, signal off"
                                           : "as expose, with the attenuator line in place of "
                                             "the shutter");
            time_arg(act, 0, "lead", "signal on to shutter open");
            time_arg(act, 1, "exposure", "shutter open");
            time_arg(act, 2, "trail", "shutter closed to signal off");
        }
        // Added after all the actions exist, and only to the timed ones, so on and off have no
        // --no-wait.
        for (CLI::App *act : app.get_subcommands([](CLI::App *) { return true; }))
            if (act->get_name() == "gate" || act->get_name() == "expose" ||
                act->get_name() == "attenuated")
                act->add_flag("--no-wait", a->no_wait, "send the sequence and return");
        app.require_subcommand(1, 1);
        return [&app, a](Session &s) {
            const std::string action = chosen_action(app);
            // Times are truncated to whole ms before they are sent.
            const auto t0 = static_cast<int32_t>(a->t[0]), t1 = static_cast<int32_t>(a->t[1]),
                       t2 = static_cast<int32_t>(a->t[2]);
            int32_t ier = 0;
            std::string what;
            std::vector<double> times;
            if (action == "on") {
                // Only on and off report an error code. The timed calls take no ier, so for them
                // ier stays 0 and check passes.
                gcenable_det(&ier);
                what = "detector signal on";
            } else if (action == "off") {
                gcdisable_det(&ier);
                what = "detector signal off";
            } else if (action == "gate") {
                gcenwaitdis_det(t0);
                what = format("detector gate of %d ms", t0);
                times = {a->t[0]};
            } else {
                if (action == "expose")
                    gcenwaitsh_det(t0, t1, t2);
                else
                    gcenwaitat_det(t0, t1, t2);
                what = format("%s: lead %d ms, exposure %d ms, trail %d ms",
                              action == "expose" ? "exposure" : "attenuated exposure", t0, t1, t2);
                times = {a->t[0], a->t[1], a->t[2]};
            }
            if (!s.check(ier, "detector")) return false;
            s.out().doc().str("action", action);
            if (!times.empty()) s.out().doc().numbers("times_ms", times);
            double total = 0;
            // The wait length is the sum of the times: expose 100 500 50 gives 650 ms, printed as
            // about 0.7 s.
            for (double ms : times) total += ms;
            // on and off have no times and return straight away. A timed action with --no-wait
            // returns with "sent" added.
            if (times.empty() || a->no_wait) {
                s.out().text(what + (times.empty() ? "" : " sent"));
                return true;
            }
            s.out().text(what + format(" (about %.1f s)", total / 1000.0));
            // The action name doubles as the progress label.
            if (!wait_for_sequence(s, "detector", action.c_str(), total)) return false;
            s.out().text(format("%s done", action.c_str()));
            return true;
        };
    },
    {{"detector expose 100 500 50", "gate on, 100 ms, shutter open 500 ms, 50 ms, gate off"},
     {"detector gate 200", "gate on for 200 ms"}},
    {"action: the action", "times_ms: the times sent", "elapsed_s: after a waited sequence"},
}};

// Reads the voltage and current and prints them rounded to whole numbers, with the exact floats
// kept in the JSON.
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
    "X-ray generator: read, or set the voltage (kV) and current (mA)",
    Link::Open,
    false,
    false,
    [](CLI::App &app) -> Runner {
        struct Args {
            double kv = 0, ma = 0;
        };
        auto a = std::make_shared<Args>();
        add_action(app, "get", "read the voltage and current");
        CLI::App *set = add_action(app, "set", "set the voltage, then the current");
        set->add_option("kv", a->kv, "voltage in kV (a whole number)")
            ->required()
            ->check(number_in("kV", GCX_VALUE_VOLTAGE));
        set->add_option("ma", a->ma, "current in mA (a whole number)")
            ->required()
            ->check(number_in("mA", GCX_VALUE_CURRENT));
        app.require_subcommand(1, 1);
        return [&app, a](Session &s) {
            if (chosen_action(app) == "get") return generator_get(s, "generator");
            int32_t ier = 0;
            // The request is narrowed to float. Reading back afterwards means the output shows
            // what the generator holds, not what was asked for.
            gcset_generator(static_cast<float>(a->kv), static_cast<float>(a->ma), &ier);
            if (!s.check(ier, "generator")) return false;
            return generator_get(s, "generator");
        };
    },
    {{"generator set 40 30", "40 kV, 30 mA"}, {"generator get", "read back"}},
    {"voltage_kv, current_ma: as read back"},
}};

}  // namespace

}  // namespace gonioctl::cli
