// SPDX-License-Identifier: LGPL-2.1-or-later
// Following a move (wait), and watching the angles and the shutter live
// (watch): from the controller, or, while another run holds the port, from
// what that run says it sees. Neither stands between a user and a stop: a
// run that holds the port answers stop requests, and Ctrl-C here never
// stops a move (it says how to).
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <memory>

#include "commands.h"
#include "gonioctl.h"

namespace gonioctl::cli {

namespace {

// How often a follower asks the run that holds the port.
constexpr double kFollowSeconds = 0.2;
// After a watch left the port to another run: how long it leaves it to that
// run before it takes the port again.
constexpr double kLeaveSeconds = 3.0;

// Where a move should stand now, by the library's estimate.
void estimate_now(const MoveRecord &m, float *angles) {
    int32_t ier = 0;
    gcx_estimate_angles(m.from, m.travel, m.speed, static_cast<float>(wall_now() - m.started),
                        angles, &ier);
}

std::string goes_on_text(const std::string &what, const std::string &who) {
    return "the " + what + " of " + who + " goes on: 'gonioctl stop' stops it";
}

}  // namespace

OtherView holder_view(const HolderReply &r) {
    OtherView v;
    v.holder = true;
    v.run = r.run;
    v.source = "run " + std::to_string(r.run);
    if (r.state != HolderReply::State::Answered) return v;
    const Fields &f = r.fields;
    v.source += " (gonioctl " + field_text(f, "command") + ")";
    v.motion = field_text(f, "motion") == "1";
    const double now = wall_now();
    const double read_at = field_number(f, "angles_at");
    if (f.count("angles")) {
        numbers_from(field_text(f, "angles"), v.angles, 4);
        v.have_angles = true;
        v.age = std::max(0.0, now - read_at);
    }
    // A move that began after the last reading: the controller says nothing
    // until it is over, so where it should stand now.
    if (f.count("move.started")) {
        const MoveRecord m = move_from_fields(f, "move.");
        if ((m.mask & 15) && m.started >= read_at) {
            estimate_now(m, v.angles);
            v.have_angles = v.estimated = true;
        }
    }
    if (f.count("shutter")) {
        v.have_shutter = true;
        v.shutter = field_text(f, "shutter") == "1";
        v.attenuator = field_text(f, "attenuator") == "1";
    }
    return v;
}

std::optional<OtherView> view_elsewhere(Session &s) {
    if (const HolderReply r = s.other_holder(); r.state != HolderReply::State::None)
        return holder_view(r);
    const auto m = s.recorded_move();
    if (!m || m->left(wall_now()) <= 0) return std::nullopt;
    OtherView v;
    estimate_now(*m, v.angles);
    v.have_angles = v.estimated = v.motion = true;
    v.run = m->run;
    v.source = "the " + m->what + " of run " + std::to_string(m->run);
    return v;
}

namespace {

// Follows the motion of the run that holds the port until it is over (or
// that run ends), with the progress of each of its moves.
bool follow_holder(Session &s, HolderReply r) {
    const std::string who = "run " + std::to_string(r.run);
    s.out().text("following " + Session::holder_text(r) + ", which holds the port");
    const double t0 = s.elapsed();
    bool said_silent = false;
    std::string last_move;
    for (;;) {
        if (r.state == HolderReply::State::None) break;
        if (r.state == HolderReply::State::Silent) {
            if (!said_silent)
                s.out().notice(who + " holds the port and does not answer; still asking (Ctrl-C "
                                     "stops waiting, the move goes on)");
            said_silent = true;
        } else if (field_text(r.fields, "motion") != "1") {
            break;
        }
        const std::string started = field_text(r.fields, "move.started");
        if (r.state == HolderReply::State::Answered && !started.empty() && started != last_move) {
            last_move = started;
            const MoveRecord m = move_from_fields(r.fields, "move.");
            s.with_progress(
                move_items(m), m.seconds,
                [&](Progress &) {
                    do {
                        s.pause(kFollowSeconds);
                        if (s.interrupted()) return;
                        r = s.other_holder();
                    } while (r.state == HolderReply::State::Answered &&
                             field_text(r.fields, "motion") == "1" &&
                             field_text(r.fields, "move.started") == started);
                },
                wall_now() - m.started);
        } else {
            s.pause(kFollowSeconds);
            if (!s.interrupted()) r = s.other_holder();
        }
        if (s.interrupted()) {
            s.report_interrupt("wait");
            s.out().notice("stopped following; " + goes_on_text("motion", who));
            return false;
        }
    }
    const double took = s.elapsed() - t0;
    Json &d = s.out().doc();
    d.boolean("recorded", false).integer("holder_run", r.run).num("waited_s", took);
    if (r.state == HolderReply::State::Answered) {
        const OtherView v = holder_view(r);
        const bool stopped = field_text(r.fields, "outcome") == "stopped";
        s.out().text(format("%s after %.2f s: ", stopped ? "stopped" : "over", took) +
                     angles_text(v.angles) + " (as " + v.source + " read them)");
        d.boolean("stopped", stopped);
        d.object("angles_deg", angles_json(v.angles));
        return true;
    }
    // It ended and left the port: the controller itself.
    if (!s.open("wait")) return false;
    float a[4];
    gcx_last_angles(a, nullptr, nullptr);
    s.out().text(format("over after %.2f s: ", took) + angles_text(a));
    d.object("angles_deg", angles_json(a));
    return true;
}

bool follow(Session &s) {
    if (!s.device_set("wait")) return false;
    if (HolderReply r = s.other_holder(); r.state != HolderReply::State::None)
        return follow_holder(s, r);
    const auto m = s.recorded_move();
    if (!m) {
        const std::string &why = s.records().problem();
        s.out().text("no move of gonioctl is recorded for " + s.device() +
                     (why.empty() ? " (none, or it should have ended)" : " (" + why + ")"));
        if (!s.open("wait")) return false;
        float a[4];
        gcx_last_angles(a, nullptr, nullptr);
        s.out().text("the controller answers: " + angles_text(a));
        s.out().doc().boolean("recorded", false).object("angles_deg", angles_json(a));
        return true;
    }
    const double now = wall_now();
    s.out().text("following the " + m->what + " started by run " + std::to_string(m->run) + ": " +
                 m->summary + format(" (about %.1f s in all, %.1f s left)", m->seconds,
                                     std::max(0.0, m->left(now))));
    const double t0 = s.elapsed();
    // The controller answers the open only once the move is over.
    const bool ok = s.with_progress(
        move_items(*m), m->seconds, [&](Progress &) { return s.open("wait", true); },
        now - m->started);
    if (!ok) return false;  // the open said what happened, and to the move
    float a[4];
    gcx_last_angles(a, nullptr, nullptr);
    const double took = s.elapsed() - t0;
    s.out().text(format("%s over after %.2f s more: ", m->what.c_str(), took) + angles_text(a));
    s.out().doc().boolean("recorded", true).str("move", m->summary).num("waited_s", took).object(
        "angles_deg", angles_json(a));
    return true;
}

const Registration kWait{{
    "wait",
    "Motion",
    "follow a move another run started or is making (drive --no-wait, stage set --no-wait, or "
    "the run that holds the port) until it ends, with the progress display; Ctrl-C stops "
    "waiting, not the move",
    Link::OwnOpen,
    false,
    false,
    [](CLI::App &) -> Runner { return follow; },
    {{"wait", "follow the move started with --no-wait, or the drive of another terminal"}},
    {"recorded: whether a move was recorded", "move: what it was",
     "holder_run: the run followed, when another run held the port",
     "waited_s: how long this run waited", "angles_deg: where the circles stand after it"},
}};

// One reading of watch, from the controller or from the run that holds the
// port; the line to show and what to say at the end if the watch is left
// while a move goes on.
struct Sample {
    bool taken = false;
    float angles[4] = {0, 0, 0, 0};
    bool have_shutter = false;
    int32_t shutter = 0, attenuator = 0;
    std::string line;
    std::string goes_on;
};

std::string status_text(bool known, int32_t shutter, int32_t attenuator) {
    if (!known) return "  shutter ?       attenuator ?";
    return std::string("  shutter ") + (shutter ? "open  " : "closed") + "  attenuator " +
           (attenuator ? "in" : "out");
}

// While another run holds the port, or a move of another run is under way:
// what can be known without the controller. False when the controller is to
// be asked.
bool sample_elsewhere(Session &s, Sample &out) {
    const auto v = view_elsewhere(s);
    if (!v) return false;
    out.taken = true;
    std::copy(v->angles, v->angles + 4, out.angles);
    out.have_shutter = v->have_shutter;
    out.shutter = v->shutter;
    out.attenuator = v->attenuator;
    out.line = (v->have_angles ? angles_text(v->angles) : std::string("angles not read yet")) +
               status_text(v->have_shutter, v->shutter, v->attenuator) + "  [" +
               (v->holder ? (v->estimated ? "estimated: " : "read by ") + v->source +
                                ", which holds the port"
                          : "estimated: " + v->source) +
               "]";
    if (v->motion) out.goes_on = goes_on_text(v->holder ? "motion" : "move", v->source);
    return true;
}

bool watch(Session &s, double interval, long count) {
    const bool live = Progress::live(s.out());
    if (!s.device_set("watch")) return false;
    Sample last;
    std::string shown;
    long samples = 0;
    double left_at = -1;  // when it left the port to another run
    while (!s.interrupted() && (count <= 0 || samples < count)) {
        Sample now;
        if (s.is_open() && s.port_wanted()) {
            s.close();
            left_at = s.elapsed();
        }
        if (!s.is_open() && !sample_elsewhere(s, now)) {
            // The run that asked for the port takes it first.
            if (left_at >= 0 && s.elapsed() - left_at < scaled(kLeaveSeconds)) {
                s.pause(0.02);
                continue;
            }
            if (!s.open("watch", true)) return false;
            continue;
        }
        if (!now.taken) {
            int32_t words[2], ier = 0;
            gcx_read_status(now.angles, words, &now.shutter, &now.attenuator, &ier);
            if (s.interrupted()) break;
            if (!s.check(ier, "watch")) return false;
            s.note_read();
            s.note_shutter(now.shutter != 0, now.attenuator != 0);
            now.have_shutter = true;
            now.line = angles_text(now.angles) + status_text(true, now.shutter, now.attenuator);
        }
        ++samples;
        if (live) {
            std::fprintf(stderr, "\r\033[2K%s", now.line.c_str());
            std::fflush(stderr);
        } else if (now.line != shown) {
            s.out().text(now.line);
        }
        shown = now.line;
        last = now;
        if (count <= 0 || samples < count) s.pause(interval);
    }
    if (live) std::fputs("\n", stderr);
    if (live && !shown.empty()) s.out().text(shown);
    Json &d = s.out().doc();
    d.integer("samples", samples).object("angles_deg", angles_json(last.angles));
    if (last.have_shutter)
        d.boolean("shutter_open", last.shutter != 0).boolean("attenuator_in", last.attenuator != 0);
    else
        d.null("shutter_open").null("attenuator_in");
    // Ctrl-C is how a watch ends; another signal, or a stop request, is an
    // interruption. Neither stops a move of another run.
    if (s.interrupted() && s.signal_number() == SIGINT && !s.stop_requested()) {
        s.forgive_interrupt();
        if (!last.goes_on.empty()) s.out().notice(last.goes_on);
    }
    if (s.interrupted()) {
        s.report_interrupt("watch");
        return false;
    }
    return true;
}

const Registration kWatch{{
    "watch",
    "Angles and limits",
    "show the live angles and the shutter, as the controller reports them, until Ctrl-C "
    "(for alignment by hand); while another run holds the port or moves, what it says or "
    "where its move should stand, marked as such; runs alone",
    Link::OwnOpen,
    true,
    false,
    [](CLI::App &app) -> Runner {
        struct Args {
            double interval = 0.5;
            double count = 0;
        };
        auto a = std::make_shared<Args>();
        value_name(app.add_option("--interval", a->interval,
                                  "seconds between two readings (default 0.5)"),
                   "SECONDS")
            ->check(number_in("seconds", GCX_VALUE_COUNT_TIME));
        value_name(app.add_option("--count", a->count,
                                  "stop after N readings (default: until Ctrl-C)"),
                   "N")
            ->check(whole(0, 1000000000L));
        return [a](Session &s) { return watch(s, a->interval, static_cast<long>(a->count)); };
    },
    {{"watch", "live angles and shutter until Ctrl-C"},
     {"watch --count 1", "one reading, then end"}},
    {"samples: readings taken",
     "angles_deg, shutter_open, attenuator_in: the last reading (the shutter null when not known)"},
}};

}  // namespace

}  // namespace gonioctl::cli
