// SPDX-License-Identifier: LGPL-2.1-or-later
// Following a move another run started (wait), and watching the angles and
// the shutter live (watch).
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <memory>

#include "command.h"
#include "gonioctl.h"

namespace gonioctl::cli {

namespace {

// The progress lines of a recorded move, as it should stand now.
std::vector<ProgressItem> record_items(const MoveRecord &m) {
    std::vector<ProgressItem> items;
    float from[4], to[4];
    display_angles(m.from, from);
    display_angles(m.to, to);
    for (int k = 0; k < 4; ++k)
        if (m.mask & (1 << k))
            items.push_back({circle_name(k + 1), from[k], to[k], m.speed[k], "", 3});
    if (m.mask & 16) items.push_back({"stage", m.from[4], m.to[4], m.speed[4], "", 3});
    return items;
}

bool follow(Session &s) {
    const auto m = s.recorded_move();
    if (!m) {
        s.out().text("no move of gonioctl is recorded for " + s.device() +
                     " (none, or it should have ended)");
        if (!s.open("wait")) return false;
        float a[4];
        gcgetangles(a);
        s.out().text("the controller answers: " + angles_text(a));
        s.out().doc().boolean("recorded", false).object("angles_deg", angles_json(a));
        return true;
    }
    const double now = wall_now();
    s.out().text("following the " + m->what + " started by run " + std::to_string(m->run) + ": " +
                 m->summary + format(" (about %.1f s in all, %.1f s left)", m->seconds,
                                     std::max(0.0, m->left(now))));
    const double t0 = s.elapsed();
    const bool ok = s.with_progress(
        record_items(*m), m->seconds, [&](Progress &) { return s.open("wait", true); },
        now - m->started);
    if (!ok) return false;
    float a[4];
    gcgetangles(a);
    const double took = s.elapsed() - t0;
    s.out().text(format("%s over after %.2f s more: ", m->what.c_str(), took) + angles_text(a));
    s.out().doc().boolean("recorded", true).str("move", m->summary).num("waited_s", took).object(
        "angles_deg", angles_json(a));
    return true;
}

const Registration kWait{{
    "wait",
    "Motion",
    "follow a move another run started (drive --no-wait, stage set --no-wait) until it ends, "
    "with the progress display",
    Link::OwnOpen,
    false,
    false,
    [](CLI::App &) -> Runner { return follow; },
    {{"wait", "follow the move started with --no-wait"}},
    {"recorded: whether a move was recorded", "move: what it was",
     "waited_s: how long this run waited", "angles_deg: where the circles stand after it"},
}};

// Pauses up to seconds, woken at once by a signal.
void pause_for(double seconds) {
    ::poll(nullptr, 0, static_cast<int>(seconds * 1000.0));
}

bool watch(Session &s, double interval, long count) {
    const bool live = Progress::live(s.out());
    float a[4] = {0, 0, 0, 0};
    int32_t words[2], shutter = 0, attenuator = 0, ier = 0;
    std::string last;
    long samples = 0;
    while (!s.interrupted() && (count <= 0 || samples < count)) {
        gcx_read_status(a, words, &shutter, &attenuator, &ier);
        if (s.interrupted()) break;
        if (!s.check(ier, "watch")) return false;
        ++samples;
        const std::string line = angles_text(a) + "  shutter " + (shutter ? "open  " : "closed") +
                                 "  attenuator " + (attenuator ? "in" : "out");
        if (live) {
            std::fprintf(stderr, "\r\033[2K%s", line.c_str());
            std::fflush(stderr);
        } else if (line != last) {
            s.out().text(line);
        }
        last = line;
        if (count <= 0 || samples < count) pause_for(interval);
    }
    if (live) std::fputs("\n", stderr);
    if (live && !last.empty()) s.out().text(last);
    s.out().doc().integer("samples", samples).object("angles_deg", angles_json(a))
        .boolean("shutter_open", shutter != 0).boolean("attenuator_in", attenuator != 0);
    // Ctrl-C is how a watch ends; another signal is an interruption.
    if (s.interrupted() && s.signal_number() == SIGINT) s.forgive_interrupt();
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
    "(for alignment by hand); runs alone",
    Link::Open,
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
    {"samples: readings taken", "angles_deg, shutter_open, attenuator_in: the last reading"},
}};

}  // namespace

}  // namespace gonioctl::cli
