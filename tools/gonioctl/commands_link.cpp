// SPDX-License-Identifier: LGPL-2.1-or-later
// Controller reset, stopping a move of another run, error texts and the
// configuration in force.
#include <climits>
#include <cstdlib>
#include <memory>

#include "command.h"
#include "gonioctl.h"

namespace gonioctl::cli {

namespace {

// Serves the controller commands reset and stop and the offline commands error and config, each as
// a Registration whose builder adds options and returns a Runner. stop first asks the run recorded
// as holding the port to stop the motion, through that run's socket. Only when no holder takes the
// request does stop open the port itself and hard reset. error turns a value, or a library code,
// into its text and kind. config prints each value in force beside its source: command line,
// environment, file or default.
const Registration kReset{{
    "reset",
    "Controller",
    "reset the controller (hard; --soft for a soft reset); waits for a busy controller first",
    Link::Open,
    false,
    false,
    [](CLI::App &app) -> Runner {
        // Shared with the runner, so the flag parsed here is read when the runner runs.
        auto soft = std::make_shared<bool>(false);
        app.add_flag("--soft", *soft, "soft reset (the shutter is left alone)");
        return [soft](Session &s) {
            int32_t ier = 0;
            if (*soft)
                gcsoftreset(&ier);
            else
                gcreset(&ier);
            // After a successful reset the angles are read back to show where the circles stand.
            if (!s.check(ier, "reset")) return false;
            float a[4];
            gcgetangles(a);
            s.out().text(std::string(*soft ? "soft" : "hard") + " reset done; " + angles_text(a));
            s.out().doc().str("kind", *soft ? "soft" : "hard").object("angles_deg", angles_json(a));
            return true;
        };
    },
    {{"reset", "hard reset: stops everything, closes the shutter"}},
    {"kind: \"hard\" or \"soft\"", "angles_deg: the angles after the reset"},
}};

// How long a run that holds the port has to take a stop request, and to
// carry it out (a reset that gets no answer takes about 35 s).
constexpr double kStopAckSeconds = 3.0;
// Passed through scaled() before use, unlike the acknowledgement wait.
constexpr double kStopDoneSeconds = 60.0;

// The run that holds the port stops the motion itself, at once: it is asked
// through its socket.
bool stop_through_holder(Session &s, const std::string &path, double t0, bool &done) {
    // done tells the caller whether this call settled the stop; false means go on and reset here.
    done = false;
    // The first callback announces the holder once it takes the request; the second lets the wait
    // end early on an interrupt.
    const HolderReply r = ask_holder_stop(
        path, kStopAckSeconds, scaled(kStopDoneSeconds),
        [&](long run) {
            s.out().notice("run " + std::to_string(run) +
                           ", which holds the port, is stopping the motion");
        },
        [&] { return !s.interrupted(); });
    // None: no holder answered, so done stays false and the caller resets.
    if (r.state == HolderReply::State::None) return false;
    done = true;
    // Silent: a holder exists but did not take the request, and the port stays held, so the stop
    // fails as a link problem.
    if (r.state == HolderReply::State::Silent) {
        s.fail("stop", "the port is held by " + Session::holder_text(r), kKindLink);
        return false;
    }
    // An interrupt during the wait is reported, and done stays true so the caller does not reset.
    if (s.interrupted()) {
        s.report_interrupt("stop");
        return false;
    }
    // The holder's reply is a set of text fields: result, command, value, and angles when it sent
    // them.
    const std::string result = field_text(r.fields, "result");
    const std::string by = "run " + std::to_string(r.run) + " (gonioctl " +
                           field_text(r.fields, "command") + ")";
    if (result == "stopped") {
        // t0 was taken before the device was set, so took includes finding and asking the holder.
        const double took = s.elapsed() - t0;
        Json &d = s.out().doc();
        d.num("elapsed_s", took).integer("by_run", r.run);
        std::string line = format("stopped in %.2f s by ", took) + by + ", which held the port";
        if (r.fields.count("angles")) {
            float a[4];
            // Parses the angles field into four floats.
            numbers_from(field_text(r.fields, "angles"), a, 4);
            line += ", at " + angles_text(a);
            d.object("angles_deg", angles_json(a));
        }
        s.out().text(line);
        return true;
    }
    if (result == "failed") {
        // The holder's own error value is passed on through fail_value.
        s.fail_value("stop", static_cast<int32_t>(field_number(r.fields, "value")),
                     by + " could not stop the motion");
        return false;
    }
    // It ended before it stopped anything ("gone", or no answer at all): the
    // port is free.
    done = false;
    return false;
}

// Stops the motion whichever run holds the port: the holder does it when
// there is one; otherwise this run opens the port (without waiting behind a
// busy controller) and resets the controller, which stops every circle
// where it stands and closes the shutter.
const Registration kStop{{
    "stop",
    "Controller",
    "stop the motion at once, whichever run holds the port: the run that holds it resets the "
    "controller, else this one does",
    Link::OwnOpen,
    false,
    false,
    [](CLI::App &) -> Runner {
        return [](Session &s) {
            const double t0 = s.elapsed();
            if (!s.device_set("stop")) return false;
            const std::string path = s.records().holder_socket(s.device());
            bool done = false;
            // An empty path means no run is recorded as holding the port.
            if (!path.empty()) {
                const bool ok = stop_through_holder(s, path, t0, done);
                // Only a settled stop returns here; "gone" or no answer at all falls through to a
                // reset by this run.
                if (done) return ok;
            }
            // If the open fails, the records' problem, when there is one, explains why no run
            // could be asked.
            if (!s.open_without_waiting("stop")) {
                if (!s.records().problem().empty())
                    s.out().notice("no run of yours can be asked to stop: " + s.records().problem());
                return false;
            }
            int32_t ier = 0;
            gcreset(&ier);
            if (!s.check(ier, "stop")) return false;
            // The reset ends any move recorded for this device, so the record is dropped and later
            // runs stop estimating angles from it.
            s.records().drop_move(s.device());
            float a[4];
            gcgetangles(a);
            const double took = s.elapsed() - t0;
            s.out().text(format("stopped in %.2f s at ", took) + angles_text(a));
            s.out().doc().num("elapsed_s", took).object("angles_deg", angles_json(a));
            return true;
        };
    },
    {{"stop", "stop the move of another run (a drive in another terminal, or --no-wait)"}},
    {"elapsed_s: how long the stop took", "angles_deg: where the circles stopped",
     "by_run: the run that held the port and stopped the motion, when one did"},
}};

const Registration kError{{
    "error",
    "Offline",
    "show the text of an error value, or with --code of a library code",
    Link::None,
    false,
    false,
    [](CLI::App &app) -> Runner {
        struct Args {
            int64_t value = 0;
            bool code = false;
        };
        auto a = std::make_shared<Args>();
        app.add_option("value", a->value, "the error value (or, with --code, the library code)")
            ->required()
            ->check(whole(-2147483648L, 2147483647L));
        app.add_flag("--code", a->code, "the value is a library code (1 to 37)");
        return [a](Session &s) {
            int64_t value = a->value;
            if (a->code) {
                // With --code the value must fit 16 bits, the width of the code part; GC_ERROR
                // then builds the full value from it.
                if (value < 0 || value > 65535) {
                    s.fail("error", "a library error code is 0 to 65535");
                    return false;
                }
                value = GC_ERROR(value);
            }
            // Checked after GC_ERROR, since the built value must still fit an int32_t.
            if (value < INT32_MIN || value > INT32_MAX) {
                s.fail("error", "an error value is a 32-bit integer");
                return false;
            }
            const auto v = static_cast<int32_t>(value);
            const std::string text = error_text(v);
            // A value is the library's own when its upper part, value / 65536, equals GC_FACILITY,
            // and its code is value % 65536; with facility F, F*65536+7 is code 7.
            const bool own = v != 0 && v / 65536 == GC_FACILITY;
            s.out().text(own ? format("%d (code %d): %s", v, v % 65536, text.c_str())
                             : format("%d: %s", v, text.c_str()));
            s.out().doc().integer("value", v);
            if (own)
                s.out().doc().integer("code", v % 65536);
            else
                s.out().doc().null("code");
            // A null kind, for a value that is no failure, is shown as "ok".
            const char *kind = failure_kind(v);
            s.out().doc().str("text", text).str("kind", kind ? kind : "ok");
            return true;
        };
    },
    {{"error 72155150", "Interrupted by user"}, {"error --code 7", "a library code"}},
    {"value: the value", "code: the library code, or null", "text: its text",
     "kind: what kind of failure it stands for"},
    false,
}};

// A value with no file origin takes the caller's label, such as "default".
std::string source_of(const Origin &o, const char *fallback) {
    return o.file.empty() ? fallback : "file " + o.text();
}

std::string pair_text(const Pair &p) {
    return "[" + toml_number(p[0]) + ", " + toml_number(p[1]) + "]";
}

// What is in force, and where each value came from.
bool show_config(Session &s) {
    const Config &c = s.config();
    const Globals &g = s.given();
    Json values, sources;
    // Each key goes to a padded text line and, with the same strings, to values and sources in the
    // JSON.
    auto line = [&](const std::string &key, const std::string &value, const std::string &source) {
        s.out().text(format("%-20s %-32s %s", key.c_str(), value.c_str(), source.c_str()));
        values.str(key, value);
        sources.str(key, source);
    };
    s.out().text("system file: " + c.system_file + (c.system_found ? "" : " (not there)"));
    s.out().text(std::string(c.user_file_named ? "named file:  " : "user's file: ") + c.user_file +
                 (c.user_found ? "" : " (not there)"));
    s.out().text("");
    const int port = s.globals().port;
    // g is what was given on the command line, s.globals() what is in force; a port given there
    // overrides the file.
    line("link.port", std::to_string(port),
         g.port ? "command line" : source_of(c.port.origin, "default"));
    char dev[1024];
    int32_t source = 0, ier = 0;
    // source reports where the library found the device, which picks the label below.
    gcx_get_device(port, dev, sizeof dev, &source, &ier);
    // The library's default device is a guess the tool does not make.
    line("link.device", source == GCX_DEVICE_DEFAULT ? std::string("(none)") : std::string(dev),
         source == GCX_DEVICE_ENVIRONMENT ? "environment GONIOCTL_COM" + std::to_string(port)
         : source == GCX_DEVICE_DEFAULT
             ? "not set: --device, GONIOCTL_COM" + std::to_string(port) + " or link.device"
         : (g.sim || !g.device.empty()) ? std::string("command line")
                                         : source_of(c.device.origin, "command line"));
    line("goniometer.type", std::to_string(gcget_goniometer()),
         g.type ? "command line" : source_of(c.type.origin, "default"));
    // Either spelling of the variable counts.
    const bool env_stage = std::getenv("VESK_STAGE") || std::getenv("VESK$STAGE");
    // true when the command line sets the stage, or when the environment does and the file sets
    // nothing; otherwise the file's value, else false.
    line("goniometer.stage", g.stage || (env_stage && !c.stage.value) ? "true"
                             : c.stage.value                        ? (*c.stage.value ? "true" : "false")
                             : env_stage                            ? "(environment)"
                                                                    : "false",
         g.stage      ? "command line"
         : env_stage  ? "environment VESK_STAGE"
                      : source_of(c.stage.origin, "default"));
    // The limits printed are those the library holds now, while the source printed is the
    // configuration's origin for each.
    float low[5], high[5];
    gcgetlimits(low, high);
    for (int i = 0; i < 5; ++i)
        line(std::string("limits.") + kLimitKeys[i], pair_text({low[i], high[i]}),
             source_of(c.limits[i].origin, "default"));
    // default_speed gives the speed in force for each of the five keys.
    for (int i = 0; i < 5; ++i)
        line(std::string("speeds.") + kSpeedKeys[i], toml_number(s.default_speed(i)),
             source_of(c.speeds[i].origin, "default"));
    s.out().doc().str("system_file", c.system_file).str("user_file", c.user_file);
    s.out().doc().object("values", values).object("sources", sources);
    return true;
}

const Registration kConfig{{
    "config",
    "Offline",
    "show the instrument configuration in force and where each value comes from",
    Link::None,
    false,
    false,
    [](CLI::App &) -> Runner { return show_config; },
    {{"config", "what is in force, and from where"},
     {"--config lab.toml config", "the same with lab.toml in place of the user's file"}},
    {"system_file, user_file: the files looked at",
     "values: each key's value in force (as text)",
     "sources: where each came from: \"command line\", \"environment ...\", \"file PATH:LINE\", "
     "\"default\""},
}};

}  // namespace

}  // namespace gonioctl::cli
