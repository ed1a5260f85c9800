// SPDX-License-Identifier: LGPL-2.1-or-later
// The narrated demonstration: a typical data-collection session against the
// embedded simulated controller, each step with its elapsed time.
#include <algorithm>

#include "commands.h"
#include "gonioctl.h"

namespace gonioctl::cli {

namespace {

// Tracks numbered steps and when each began on the session clock, so every step closes with its
// own duration before the next header is printed.
class Narrator {
  public:
    explicit Narrator(Session &s) : s_(s) {}

    // Closes any open step first, which prints the previous step's duration before this header; n_
    // counts steps from 1.
    void step(const char *title) {
        finish();
        ++n_;
        step_start_ = s_.elapsed();
        open_ = true;
        s_.out().text(format("\n[%7.2f s] Step %d: %s", step_start_, n_, title));
    }
    void say(const std::string &line) { s_.out().progress("             " + line); }
    // Does nothing when no step is open, so the explicit call at the end of last_steps and the
    // call from the next step print the duration only once.
    void finish() {
        if (!open_) return;
        s_.out().text(format("             (step took %.2f s)", s_.elapsed() - step_start_));
        open_ = false;
    }
    int steps() const { return n_; }

  private:
    Session &s_;
    int n_ = 0;
    double step_start_ = 0;
    bool open_ = false;
};

// Always returns false, so callers can write return fail(...). An interrupt takes precedence over
// the code; ier 0 means a check that was expected to refuse accepted the target.
bool fail(Session &s, const char *what, int32_t ier) {
    if (s.interrupted())
        s.report_stop(what, false);
    else if (ier == 0)
        s.fail(what, "the check did not refuse the target");
    else
        s.check(ier, what);
    return false;
}

// Open the link and find where the circles stand; confirm the angles the
// controller reports (as 'update --current' does: the calibration stays).
bool open_and_confirm(Session &s, Narrator &n) {
    // ier is shared by every call in this step and is overwritten by each one.
    int32_t ier = 0;
    float a[4];
    n.step("open the link");
    if (!s.open("demo")) return false;
    n.say("link open on COM" + std::to_string(s.globals().port) + "; the controller answers");

    n.step("read the angles");
    gcreada(a, &ier);
    if (ier) return fail(s, "read angles", ier);
    n.say(angles_text(a));
    int32_t need = 0;
    // need is read only to narrate the state; the update below runs either way.
    gc_needupdate(&need);
    n.say(need ? "the controller's angles are not confirmed yet: drives are refused until an update"
               : "the controller's angles are set");

    n.step("confirm the angles: the circles stand where the controller says (update --current)");
    float reported[4];
    // Passes the angles just read back as the current positions, so the circles are taken to stand
    // where the controller already says.
    gcupdate(a, reported, &ier);
    if (ier) return fail(s, "update", ier);
    n.say("controller now reports " + angles_text(reported) + " (its calibration unchanged)");

    n.step("limit check: a target beyond the omega limit is refused");
    // Omega at 70 degrees is the value meant to break the omega limit; failures[] holds up to 8
    // refusal codes.
    const float too_far[4] = {20.0f, 70.0f, 0.0f, 0.0f};
    n.say("target " + angles_text(too_far));
    int32_t failures[8], count = 0;
    gcx_check_target(too_far, 0, failures, 8, &count, &ier);
    // A check that finds nothing to refuse counts as a demo failure, reported with ier 0.
    if (count == 0) return fail(s, "limit check", 0);
    // Printing is capped at the 8 slots given to the check, whatever count reports.
    for (int i = 0; i < std::min<int32_t>(count, 8); ++i) n.say("refused: " + error_text(failures[i]));
    return true;
}

// Plain drives, a scan with its readings (or an oscillation) and a phi
// rotation, all through the tool's own drive command.
bool drives(Session &s, Narrator &n, int type) {
    n.step("drive 2-theta and omega to 20 / 10 degrees");
    DriveRequest d;
    d.target = {{20.0f, 10.0f, 0.0f, 0.0f}};
    d.speeds = {10.0f};
    d.timeout = 60.0f;
    if (!cmd_drive(s, d)) return false;

    n.step(type == 3 ? "drive phi to 90 degrees and chi to 30 degrees"
                     : "drive phi to 90 degrees (this goniometer has no chi circle)");
    // d keeps the speeds and timeout from the first drive; only the target changes. Chi stays 0
    // unless the goniometer is type 3.
    d.target = {{20.0f, 10.0f, 90.0f, type == 3 ? 30.0f : 0.0f}};
    if (!cmd_drive(s, d)) return false;

    // Resets the request so the plain drive's settings do not carry into the gated scan.
    d = DriveRequest{};
    d.speeds = {2.0f};
    d.gate = true;
    d.shutter = true;
    d.lead_ms = 50;
    d.trail_ms = 20;
    d.timeout = 60.0f;
    // Type 3 gets a counted omega scan of 4 readings; any other type gets an omega oscillation of
    // 100 readings.
    if (type == 3) {
        n.step("omega scan 10 -> 14 degrees with detector gate and shutter, counting 4 readings");
        d.target = {{20.0f, 14.0f, 90.0f, 30.0f}};
        d.count = 4;
        d.count_value = 0.5f;
    } else {
        n.step("omega oscillation 10 -> 30 degrees with detector gate and shutter");
        d.target = {{20.0f, 30.0f, 90.0f, 0.0f}};  // only omega moves: the oscillation circle
        d.oscillate = true;
        d.readings = 100;
    }
    if (!cmd_drive(s, d)) return false;

    n.step("phi rotation with detector gate and shutter");
    d = DriveRequest{};
    // Keeps omega where the scan (14) or the oscillation (30) left it, so only phi is asked to
    // move.
    d.target = {{20.0f, type == 3 ? 14.0f : 30.0f, 90.0f, type == 3 ? 30.0f : 0.0f}};
    d.speeds = {90.0f};
    d.rotate_phi = true;
    d.timeout = 60.0f;
    return cmd_drive(s, d);
}

// The shutter and attenuator, as the controller reports them.
bool shutter_steps(Session &s, Narrator &n) {
    int32_t ier = 0;
    // Captures ier by reference, so a failed status read leaves its code in ier for the fail call
    // that follows.
    auto controller_says = [&](const char *what) {
        float a[4];
        int32_t words[2], shutter = 0, att = 0;
        gcx_read_status(a, words, &shutter, &att, &ier);
        if (ier) return false;
        n.say(std::string(what) + ": the controller reports the shutter " +
              (shutter ? "open" : "closed") + ", the attenuator " + (att ? "in" : "out"));
        return true;
    };
    n.step("shutter and attenuator");
    gcshutter(1, &ier);
    if (ier || !controller_says("opened")) return fail(s, "shutter", ier);
    gcshutter(0, &ier);
    if (ier || !controller_says("closed")) return fail(s, "shutter", ier);
    gcinat(&ier);
    if (ier || !controller_says("opened with the attenuator in")) return fail(s, "attenuator", ier);
    gcshutter(0, &ier);
    if (ier || !controller_says("closed")) return fail(s, "shutter", ier);
    return true;
}

// Timed exposure, the generator, homing, close.
bool last_steps(Session &s, Narrator &n) {
    int32_t ier = 0;
    n.step("timed exposure: gate on, 100 ms, shutter open 500 ms, 50 ms, gate off");
    // Returns no error code, so this step cannot fail here; the controller runs the timing itself.
    gcenwaitsh_det(100, 500, 50);
    n.say("sequence sent; the controller times it by itself");
    gcenwaitdis_det(200);
    n.say("detector gate of 200 ms sent");

    n.step("X-ray generator: set 40 kV 30 mA and read back");
    gcset_generator(40.0f, 30.0f, &ier);
    if (ier) return fail(s, "generator set", ier);
    float kv = 0, ma = 0;
    gcget_generator(&kv, &ma, &ier);
    if (ier) return fail(s, "generator get", ier);
    n.say(format("generator reports %.0f kV %.0f mA", kv, ma));

    n.step("home omega");
    // t0 is taken on the session clock just before homing, so the narrated time covers the homing
    // call alone.
    const double t0 = s.elapsed();
    gchome_axis(GC_CIRCLE_OMEGA, 30.0f, &ier);
    if (ier) return fail(s, "home", ier);
    n.say(format("omega homed in %.2f s", s.elapsed() - t0));
    float a[4];
    gcreada(a, &ier);
    if (ier) return fail(s, "read angles", ier);
    n.say(angles_text(a));

    n.step("close the link");
    s.close();
    n.say("link closed");
    n.finish();
    return true;
}

bool run_demo(Session &s) {
    Narrator n(s);
    // The type read here chooses between the type 3 steps (chi, counted scan) and the others in
    // drives.
    const int type = gcget_goniometer();
    s.out().text("gonioctl demo: a data-collection session against the simulated controller");
    s.out().text("(goniometer type " + std::to_string(type) + ", simulator on " + s.sim_device() +
                 "; run with --trace 3 to see the wire traffic)");
    // Stages run in order and stop at the first failure, which the failing stage has already
    // reported.
    if (!open_and_confirm(s, n) || !drives(s, n, type) || !shutter_steps(s, n) || !last_steps(s, n))
        return false;
    s.out().text(format("\ndemo finished in %.2f s", s.elapsed()));
    // Adds the step count and total time to the structured output, next to the text.
    s.out().doc().integer("steps", n.steps()).num("elapsed_s", s.elapsed());
    return true;
}

const Registration kDemo{{
    "demo",
    "Offline",
    "narrated data-collection session against the embedded simulator (runs alone)",
    Link::None,
    true,
    true,
    [](CLI::App &) -> Runner { return run_demo; },
    {{"demo", "the narrated session"}, {"--type 4 demo", "the same on a type 4 goniometer"}},
    {"steps: the number of steps", "elapsed_s: how long it took"},
    true,  // reads the configuration
    true,  // moves
}};

}  // namespace

}  // namespace gonioctl::cli
