// SPDX-License-Identifier: LGPL-2.1-or-later
// Angles, updates, limits, the limit check and the picture of the allowed
// region.
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <unistd.h>

#include "commands.h"
#include "gonioctl.h"
#include "plot.h"

namespace gonioctl::cli {

namespace {

// Serves the commands that read and redefine the circles' angles and that show, check, draw and
// set the software limits. Each Registration pairs a command name with a builder that adds options
// to a CLI::App and returns a Runner. The runner works through the Session for the link, the text
// lines and the JSON document. angles falls back to another run's view when that run holds the
// port. update and confirm both end in gcupdate, and after an interrupt they report circle by
// circle whether the update took. limits hands off to show (the table, and optionally an SVG
// region) or to set_limits (send, then save unless --no-save or --sim).
const char *const kLimitNames[5] = {"2theta", "omega", "phi", "chi", "coupled"};

// A circle whose low and high bounds are both exactly 0 has no limit; this is why 0,0 on limits
// set means unrestricted.
bool unrestricted(float low, float high) {
    return low == 0.0f && high == 0.0f;
}

// The limits as the library shows angles: each circle's window from its low
// bound (a low above the high bound is an arc through 360 degrees, shown
// with its high bound a turn up), unrestricted circles -180..180.
void show_limits(Session &s, bool full) {
    // There are five raw bounds (the four circles plus the coupled omega-minus-2theta limit) but
    // only four display windows, so the coupled limit is always printed from its raw bounds.
    float low[5], high[5], shown_low[4], shown_high[4];
    gcgetlimits(low, high);
    gcx_display_limits(shown_low, shown_high);
    Json j;
    for (int i = 0; i < 5; ++i) {
        // Only the four circles can count as open; a coupled limit at 0,0 is printed as numbers.
        // Without --full an open circle prints as unrestricted and is null in the JSON; with
        // --full its -180..180 window is shown and tagged.
        const bool open = i < 4 && unrestricted(low[i], high[i]);
        const float lo = i < 4 ? shown_low[i] : low[i];
        const float hi = i < 4 ? shown_high[i] : high[i];
        std::string line;
        if (open && !full) {
            j.null(kLimitNames[i]);
            line = format("%-8s unrestricted", kLimitNames[i]);
        } else {
            j.numbers(kLimitNames[i], {lo, hi});
            line = format("%-8s %9.3f %9.3f", kLimitNames[i], lo, hi);
            // The arc note quotes the raw bounds, not the shifted display ones. For example, raw
            // phi 300,60 shows a window whose high bound is a turn up, while the note reads
            // 300.000 to 60.000.
            if (open) line += "  (unrestricted)";
            else if (i < 4 && low[i] > high[i])
                line += format("  (an arc through 360: %.3f to %.3f)", low[i], high[i]);
            else if (i == 4)
                line += "  (omega minus 2theta)";
        }
        s.out().text(line);
    }
    // One object keyed by limit name, filled in the loop, with each entry either a pair or null.
    s.out().doc().object("limits_deg", j);
}

// Why a drive to the target is refused: every test it fails, by its text.
std::vector<int32_t> failed_tests(const float *target, int32_t selector) {
    // Only 16 failures fit the buffer, so the copy is clipped to 16 in case the library counts
    // more. An empty result means the target passed every test.
    int32_t failures[16], count = 0, ier = 0;
    gcx_check_target(target, selector, failures, 16, &count, &ier);
    return {failures, failures + std::min<int32_t>(count, 16)};
}

// The hint for a controller whose angles are not confirmed: the rule, and
// both ways out.
void need_update_hint(Session &s) {
    // This only warns and does not fail, so each caller decides whether to stop.
    s.out().warn(
        "the controller's angles are not confirmed: every circle reads within 1 degree of 0 (as "
        "after power-up, when the angles are lost), and nothing the controller keeps tells the "
        "tool otherwise. If the circles stand there, confirm in the same run: gonioctl confirm "
        "drive ...; else set the true angles: gonioctl update 2THETA OMEGA PHI CHI");
}

}  // namespace

// Used by the motion commands too.
void report_need_update(Session &s) {
    // Gives the file-local hint an external name, so the motion commands in other files print the
    // same text.
    need_update_hint(s);
}

namespace {

// The angles while another run holds the port: what it last read, or where
// its move should stand now.
bool angles_elsewhere(Session &s, const OtherView &v) {
    // Source and holder_run go into the document before the branch, so the failure below carries
    // them too.
    Json &d = s.out().doc();
    d.str("source", "holder").integer("holder_run", v.run);
    // A holder that has read nothing gives no angles; this fails as a link problem instead of
    // guessing.
    if (!v.have_angles) {
        s.fail("angles",
               "the port is held by run " + std::to_string(v.run) + " (" + v.source +
                   "), which has read no angles yet; 'gonioctl wait' follows its move",
               kKindLink);
        return false;
    }
    // The note says which kind of numbers these are: an estimate along the holder's move, or a
    // reading v.age seconds old, e.g. "read them 2.5 s ago".
    s.out().text(angles_text(v.angles) + "  (" +
                 (v.estimated ? "estimated from the move of " + v.source + ", which holds the port"
                              : format("as %s, which holds the port, read them %.1f s ago",
                                       v.source.c_str(), v.age)) +
                 ")");
    d.object("angles_deg", angles_json(v.angles)).boolean("estimated", v.estimated);
    // age_s means something only for a reading, so estimated views leave it out.
    if (!v.estimated) d.num("age_s", v.age);
    return true;
}

// Link::OwnOpen leaves opening the port to the runner, which first looks for another run holding
// it.
const Registration kAngles{{
    "angles",
    "Angles and limits",
    "read the four circles (degrees); while another run holds the port, what it read or where "
    "its move should stand, marked as such",
    Link::OwnOpen,
    false,
    false,
    [](CLI::App &) -> Runner {
        return [](Session &s) {
            // Only a session without a link looks for another holder; an open session reads the
            // controller directly.
            if (!s.is_open()) {
                if (!s.device_set("angles")) return false;
                // Another run holds the port: its answer. (Behind a move
                // another run left running, the controller's own answer
                // comes once the move is over.)
                if (const HolderReply r = s.other_holder(); r.state != HolderReply::State::None)
                    return angles_elsewhere(s, holder_view(r));
                if (!s.open("angles")) return false;
            }
            float a[4] = {0, 0, 0, 0};
            // gc_needupdate is asked after the read, so it judges the angles just read, by the
            // rule the hint states.
            if (!s.read_angles(a, "angles")) return false;
            int32_t need = 0;
            gc_needupdate(&need);
            s.out().text(angles_text(a));
            if (need) need_update_hint(s);
            // need_update is in the JSON even when false, so scripts can test it without parsing
            // the warning.
            s.out().doc().object("angles_deg", angles_json(a)).boolean("need_update", need != 0);
            return true;
        };
    },
    {{"angles", "read where the circles stand"}},
    {"angles_deg: the four circles", "need_update: true until the angles are confirmed",
     "source, holder_run, estimated, age_s: while another run holds the port: \"holder\", its "
     "process, whether the angles are estimated from its move, how old its reading is"},
}};

// Asks the person at the terminal; false without a terminal or on no.
bool confirmed(Session &s, const float *angles) {
    // Both stdin and stderr must be terminals; otherwise the answer is taken as no without asking.
    if (!::isatty(STDIN_FILENO) || !::isatty(STDERR_FILENO)) return false;
    s.out().notice("The controller reports " + angles_text(angles) +
                   ".\nConfirm that the circles stand there? This keeps the controller's angles "
                   "as they are and allows drives. [y/N] ");
    char answer[16] = "";
    // fgets runs only once wait_for_input reports stdin ready, and a failed wait or end of input
    // leaves given false. Only an answer starting with y or Y confirms.
    const bool given = s.wait_for_input(STDIN_FILENO) && std::fgets(answer, sizeof answer, stdin);
    // Called on every path past the prompt, whether or not an answer came.
    s.start_quiet();
    return given && (answer[0] == 'y' || answer[0] == 'Y');
}

// After an interrupted update: whether it took effect, circle by circle.
void report_update_effect(Session &s, const float *requested, bool current) {
    float now[4];
    // Reads through the link this run already holds; if that read fails, nothing can be said about
    // the effect.
    if (!s.read_angles_held(now)) {
        s.out().notice("whether the update took effect is unknown: the angles could not be read");
        return;
    }
    float want[4], got[4];
    // Both sides go through display_angles, so the comparison is made in the form the library
    // shows angles, not on raw values.
    display_angles(requested, want);
    display_angles(now, got);
    std::vector<std::string> done, not_done;
    // Only goniometer type 3 has a fourth circle to compare; other types compare the first three.
    const int circles = gcget_goniometer() == 3 ? 4 : 3;
    for (int i = 0; i < circles; ++i)
        (std::fabs(want[i] - got[i]) < 0.002 ? done : not_done).push_back(circle_name(i + 1));
    std::string text;
    // With current (the confirm path) the request was the controller's own reading, so the update
    // is reported as taken whatever the comparison gives.
    if (current || not_done.empty())
        text = "the update took effect: the controller reports " + angles_text(now);
    else if (done.empty())
        text = "the update did not take effect: the controller still reports " + angles_text(now);
    else {
        text = "the update took effect in part (";
        // Lists only the circles that took, comma separated, e.g. "(A, B set)".
        for (size_t i = 0; i < done.size(); ++i) text += (i ? ", " : "") + done[i];
        text += " set): the controller reports " + angles_text(now);
    }
    s.out().notice(text);
    // Only the angles now read go into the JSON; the verdict appears in the text alone.
    s.out().doc().object("angles_deg", angles_json(now));
}

// Confirms the angles the controller reports: reads them and updates to
// exactly those. While the library already takes them (a circle away from
// 0) there is nothing to ask; otherwise the person at the terminal is asked
// unless yes.
bool confirm_current(Session &s, bool yes, const char *cmd) {
    // The request is whatever the controller reports now, so the update rewrites the same angles
    // and only lifts the need for an update.
    float requested[4];
    if (!s.read_angles(requested, cmd)) return false;
    int32_t need = 0;
    gc_needupdate(&need);
    // Asks only while an update is needed and --yes was not given; a controller with a circle away
    // from 0 is confirmed without a prompt.
    if (need && !yes && !confirmed(s, requested)) {
        // A no that comes from an interrupt during the prompt is reported as an interrupt, not as
        // a refusal.
        if (s.interrupted()) {
            s.report_interrupt(cmd);
            return false;
        }
        s.fail(cmd,
               "not confirmed: the controller reports " + angles_text(requested) +
                   ", every circle within 1 degree of 0 as after power-up; once you know the "
                   "circles stand there, confirm in the run that drives ('gonioctl confirm --yes "
                   "drive ...'), or set the true angles ('gonioctl update 2THETA OMEGA PHI CHI')",
               kKindRefused);
        return false;
    }
    float reported[4] = {0, 0, 0, 0};
    int32_t ier = 0;
    // reported receives what the controller says after the update, and that is what gets printed.
    gcupdate(requested, reported, &ier);
    // The interrupt is checked before ier because an interrupted update may have taken effect in
    // part; report_update_effect reads the angles back to say how far.
    if (s.interrupted()) {
        s.report_interrupt(cmd);
        report_update_effect(s, requested, true);
        return false;
    }
    if (!s.check(ier, cmd)) return false;
    s.note_read();
    s.out().text("confirmed: " + angles_text(reported));
    s.out().doc().object("angles_deg", angles_json(reported)).boolean("current", true);
    return true;
}

// Link::Open differs from the OwnOpen of angles: this runner does no opening of its own.
const Registration kUpdate{{
    "update",
    "Angles and limits",
    "tell the controller where the circles stand (degrees), or confirm the angles it reports "
    "(--current, as confirm); nothing moves",
    Link::Open,
    false,
    false,
    [](CLI::App &app) -> Runner {
        struct Args {
            AngleSet a;
            bool current = false, yes = false;
        };
        // A shared_ptr lets the options bound here and the runner returned below share one Args
        // after the builder returns.
        auto args = std::make_shared<Args>();
        // One positional per circle, named by circle_name from GC_CIRCLE_2THETA upward, in the
        // order 2theta, omega, phi, chi; the callback counts them by these names.
        for (int i = 0; i < 4; ++i) {
            const char *name = circle_name(GC_CIRCLE_2THETA + i);
            app.add_option(name, args->a.v[i],
                           std::string(name) + " in degrees: where it truly stands (redefines "
                                               "the controller's angle)")
                ->check(number_in("degrees", GCX_VALUE_ANGLE));
        }
        app.add_flag("--current", args->current,
                     "confirm the angles the controller reports, as confirm does: reads them "
                     "and updates to exactly those (the calibration is unchanged)");
        app.add_flag("--yes", args->yes, "with --current: do not ask");
        // Validation runs at parse time, before any runner. It allows exactly one of --current or
        // four angles, and --yes only with --current; e.g. "update 20 10" gives two angles and is
        // refused.
        app.callback([args, &app] {
            const size_t given = app.count("2theta") + app.count("omega") + app.count("phi") +
                                 app.count("chi");
            if (args->current && given > 0)
                throw CLI::ValidationError("update", "give either --current or the four angles");
            if (!args->current && given != 4)
                throw CLI::ValidationError(
                    "update", "give the four angles 2THETA OMEGA PHI CHI, or --current to confirm "
                              "the angles the controller reports");
            if (args->yes && !args->current)
                throw CLI::ValidationError("update", "--yes goes with --current");
        });
        return [args](Session &s) {
            // --current takes the confirm path, reporting under the name update.
            if (args->current) return confirm_current(s, args->yes, "update");
            float requested[4];
            // Copied into a plain array for gcupdate; requested is kept for the effect report in
            // case of an interrupt.
            std::copy(args->a.v, args->a.v + 4, requested);
            int32_t ier = 0;
            float reported[4] = {0, 0, 0, 0};
            gcupdate(requested, reported, &ier);
            if (s.interrupted()) {
                s.report_interrupt("update");
                // current is false here, so the report compares circle by circle instead of
                // assuming success.
                report_update_effect(s, requested, false);
                return false;
            }
            if (!s.check(ier, "update")) return false;
            s.note_read();
            s.out().text("updated: " + angles_text(reported));
            s.out().doc().object("angles_deg", angles_json(reported)).boolean("current", false);
            return true;
        };
    },
    {{"update 20 10 0 0", "tell the controller that 2theta stands at 20 and omega at 10 degrees"},
     {"update --current --yes drive 20 10 0 0", "confirm without asking, then drive"}},
    {"angles_deg: as the controller reports them after the update",
     "current: true for --current"},
}};

// Does what update --current does, with its own --yes flag held in a shared_ptr the runner
// captures.
const Registration kConfirm{{
    "confirm",
    "Angles and limits",
    "confirm that the circles stand where the controller says, so that this run may drive: "
    "asks first while every circle reads within 1 degree of 0 (as after power-up); nothing "
    "moves, the calibration is unchanged",
    Link::Open,
    false,
    false,
    [](CLI::App &app) -> Runner {
        auto yes = std::make_shared<bool>(false);
        app.add_flag("--yes", *yes, "do not ask (for scripts)");
        return [yes](Session &s) { return confirm_current(s, *yes, "confirm"); };
    },
    {{"confirm drive 0 0 10 0", "confirm the angles near 0 (asked on the terminal), then drive"},
     {"confirm --yes mv phi 10", "the same in a script"}},
    {"angles_deg: as the controller reports them after the confirmation",
     "current: true"},
}};

// Link::None: only the library's limit check runs, and no port is opened.
const Registration kCheck{{
    "check",
    "Angles and limits",
    "check a target (degrees) against the limits as a drive would, naming every limit it "
    "breaks; moves nothing and needs no controller",
    Link::None,
    false,
    false,
    [](CLI::App &app) -> Runner {
        struct Args {
            AngleSet a;
            int32_t selector = 0;
        };
        auto args = std::make_shared<Args>();
        add_angles(app, args->a);
        // The selector goes to gcx_check_target unchanged.
        value_name(app.add_option("--selector", args->selector,
                                  "0: the arc tests a drive makes; any other value: the bounds "
                                  "only (default 0)"),
                   "N")
            ->check(whole(-2147483647L, 2147483647L));
        return [args](Session &s) {
            // failures holds error values; each is turned into its text through error_text.
            const auto failures = failed_tests(args->a.v, args->selector);
            // The target as the drive will take it: each circle in its window.
            s.out().doc().object("target_deg", angles_json(args->a.v)).boolean("allowed", failures.empty());
            // An allowed target succeeds with allowed true; a refused one fails with kKindRefused
            // and puts the texts in the error's failures field.
            if (failures.empty()) {
                s.out().text("allowed: " + angles_text(args->a.v));
                return true;
            }
            std::vector<std::string> texts;
            for (int32_t f : failures) texts.push_back(error_text(f));
            // Each failed test gets its own indented line under the target, e.g. two lines for
            // check 20 70 0 0.
            std::string text = "refused: " + angles_text(args->a.v);
            for (const auto &t : texts) text += "\n  " + t;
            Json extra;
            extra.strings("failures", texts);
            s.fail("check", text, kKindRefused, extra);
            return false;
        };
    },
    {{"check 20 70 0 0", "refused: omega's own limit and the coupled limit"},
     {"check 400 0 0 0", "the target as the drive takes it: 2theta 40"}},
    {"target_deg: the target as the drive takes it", "allowed: true or false",
     "error.failures: the text of every limit the target breaks"},
}};

// The options that show the limits, on `limits` and on `limits get`.
struct ShowArgs {
    // target and position each take two comma-separated numbers; show treats size() == 2 as given.
    bool full = false;
    std::string plot;
    std::vector<double> target, position;
};

void add_show_options(CLI::App &app, ShowArgs &a) {
    app.add_flag("--full", a.full, "show unrestricted circles as their full turn");
    value_name(app.add_option("--plot", a.plot,
                              "draw the allowed 2theta/omega region into FILE.svg (refused "
                              "points shaded, from the library's own check)"),
               "FILE.svg")
        ->check(CLI::Validator(
            [](std::string &t) -> std::string {
                // Accepts only names longer than ".svg" that end in it, so ".svg" alone is
                // refused; an empty string returned means valid.
                return t.size() > 4 && t.compare(t.size() - 4, 4, ".svg") == 0
                           ? std::string()
                           : "must name an .svg file";
            },
            "", kFileCheck));
    // expected(2) with delimiter(',') makes --target 60,20 one option carrying two values.
    value_name(app.add_option("--target", a.target, "with --plot: a target to mark, degrees"),
               "2THETA,OMEGA")
        ->expected(2)
        ->delimiter(',')
        ->check(number_in("degrees", GCX_VALUE_ANGLE));
    value_name(app.add_option("--position", a.position,
                              "with --plot: the position to mark, degrees (default: read from "
                              "the controller)"),
               "2THETA,OMEGA")
        ->expected(2)
        ->delimiter(',')
        ->check(number_in("degrees", GCX_VALUE_ANGLE));
}

bool show(Session &s, const ShowArgs &a) {
    show_limits(s, a.full);
    if (a.plot.empty()) return true;
    RegionPlot p;
    // A given position needs no controller; phi and chi are set to 0, since the region drawn is
    // 2theta against omega.
    if (a.position.size() == 2) {
        p.position = {static_cast<float>(a.position[0]), static_cast<float>(a.position[1]), 0, 0};
    } else {
        // The current position is the controller's.
        if (!s.open("limits")) return false;
        float now[4];
        if (!s.read_angles(now, "limits")) return false;
        p.position = {now[0], now[1], now[2], now[3]};
    }
    // The target takes phi and chi from the position, so only 2theta and omega differ between
    // them.
    if (a.target.size() == 2)
        p.target = std::array<float, 4>{static_cast<float>(a.target[0]),
                                        static_cast<float>(a.target[1]), p.position[2],
                                        p.position[3]};
    std::string why;
    // On failure write_region_svg fills why, which goes into the failure text.
    if (!write_region_svg(a.plot, p, why)) {
        s.fail("limits", "cannot write " + a.plot + ": " + why);
        return false;
    }
    s.out().text("allowed region drawn into " + a.plot);
    s.out().doc().str("plot", a.plot);
    return true;
}

struct SetArgs {
    // pair[i] is empty when option i was not given, and otherwise holds LOW,HIGH; index 4 is the
    // coupled limit.
    std::vector<double> pair[5];
    bool wrap = false, no_save = false;
};

void add_set_options(CLI::App &app, SetArgs &a) {
    static const char *const opts[5] = {"--2theta", "--omega", "--phi", "--chi", "--coupled"};
    for (int i = 0; i < 5; ++i)
        value_name(app.add_option(opts[i], a.pair[i],
                                  i == 4 ? "omega minus 2theta, degrees"
                                         : "degrees; 0,0: unrestricted"),
                   "LOW,HIGH")
            ->expected(2)
            ->delimiter(',')
            ->check(number_in("degrees", GCX_VALUE_LIMIT));
    app.add_flag("--wrap", a.wrap,
                 "accept a low bound above the high one: the arc from low up through 360 "
                 "degrees to high");
    app.add_flag("--no-save", a.no_save,
                 "send the limits for a trial, without writing them into the configuration file");
    // a is captured by reference; it lives in the shared Args that the runner owns, so it outlives
    // parsing.
    app.callback([&a] {
        bool any = false;
        for (int i = 0; i < 5; ++i) {
            if (a.pair[i].empty()) continue;
            any = true;
            // A low bound above the high one is accepted only with --wrap, as an arc through 360.
            // For example, --phi 300,60 without --wrap is refused, while equal bounds pass.
            if (a.pair[i][0] > a.pair[i][1] && !a.wrap)
                throw CLI::ValidationError(
                    "limits set",
                    std::string(kLimitNames[i]) + ": the low bound " + toml_number(a.pair[i][0]) +
                        " is above the high bound " + toml_number(a.pair[i][1]) +
                        "; swap them, or give --wrap for the arc through 360 degrees");
        }
        // limits set with no limit option is refused at parse time.
        if (!any)
            throw CLI::ValidationError("limits set",
                                       "give at least one of --2theta, --omega, --phi, --chi, --coupled");
    });
}

bool set_limits(Session &s, const SetArgs &a) {
    // The limits are the controller's too: setting them opens the link, so
    // that they reach it.
    if (!s.open("limits")) return false;
    // Starts from the limits in force, so circles not named keep their bounds; gcsetlimits always
    // receives all five.
    float low[5], high[5];
    gcgetlimits(low, high);
    std::vector<std::pair<int, Pair>> changed;
    for (int i = 0; i < 5; ++i) {
        if (a.pair[i].size() != 2) continue;
        low[i] = static_cast<float>(a.pair[i][0]);
        high[i] = static_cast<float>(a.pair[i][1]);
        // changed holds only the pairs given, at their given precision, so only those keys are
        // written to the file.
        changed.push_back({i, {a.pair[i][0], a.pair[i][1]}});
    }
    // The limits reach the controller before saving, so a failed save still leaves them sent, as
    // the failure text says.
    gcsetlimits(low, high);
    show_limits(s, false);
    s.out().text("limits sent to the controller");
    // --no-save and --sim both stop after sending, and saved_to is null for either.
    if (a.no_save || s.globals().sim) {
        s.out().text(a.no_save ? "not saved (--no-save): the next run uses the configured limits"
                               : "not saved: --sim sets the simulated controller's limits, never "
                                 "the instrument's file");
        s.out().doc().null("saved_to");
        return true;
    }
    const Config &c = s.config();
    std::string why, written;
    // write_limits can write somewhere other than the file in force and reports where in written;
    // the text then shows "A -> B".
    if (!write_limits(c.file_in_force(), changed, why, &written)) {
        s.fail("limits", "the limits were sent, but not saved: " + why);
        return false;
    }
    // Describes the file in force: the one named with --config, the user's existing file, or a
    // user file that is new.
    const char *which = c.user_file_named ? "the file named with --config"
                        : c.user_found    ? "the user's file"
                                          : "the user's file, new";
    std::string where = c.file_in_force();
    if (written != where) where += " -> " + written;
    s.out().text("saved to " + where + " (" + which + ")");
    s.out().doc().str("saved_to", written);
    return true;
}

// Showing limits needs no controller; show and set_limits open the port themselves when they need
// it.
const Registration kLimits{{
    "limits",
    "Angles and limits",
    "show the software limits (degrees), draw the allowed region, or set them: set sends "
    "them to the controller and saves them in the configuration file",
    Link::None,
    false,
    false,
    [](CLI::App &app) -> Runner {
        struct Args {
            ShowArgs show, get;
            SetArgs set;
        };
        // Two ShowArgs, one for the options on limits itself and one for limits get; both go
        // through show.
        auto a = std::make_shared<Args>();
        add_show_options(app, a->show);
        add_show_options(*add_action(app, "get", "show the limits (as 'limits' alone)"), a->get);
        add_set_options(*add_action(app, "set",
                                    "send limits to the controller and save them in the "
                                    "configuration file in force"),
                        a->set);
        // Zero or one action; with no action, show runs with the top-level options.
        app.require_subcommand(0, 1);
        return [a, &app](Session &s) {
            const std::string action = chosen_action(app);
            if (action == "set") return set_limits(s, a->set);
            // Any action but set, including none, shows the limits.
            return show(s, action == "get" ? a->get : a->show);
        };
    },
    {{"limits", "show the limits in force"},
     {"limits set --omega -30,30", "send new omega limits and save them"},
     {"limits set --phi 300,60 --wrap", "phi limited to the arc from 300 through 360 to 60"},
     {"limits --plot region.svg --target 60,20 --position 0,0", "draw the allowed region"}},
    {"limits_deg: {2theta, omega, phi, chi, coupled}, each [low, high] as shown, or null when "
     "unrestricted",
     "saved_to: the file the limits were written into (set), null with --no-save",
     "plot: the picture written (--plot)"},
}};

}  // namespace

}  // namespace gonioctl::cli
