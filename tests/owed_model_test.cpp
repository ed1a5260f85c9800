// SPDX-License-Identifier: LGPL-2.1-or-later
// The rule of owed replies, checked on a model: the library runs against a
// scripted in-order controller (support/model_controller.h) whose records
// are delayed past their time-outs and across the grace, lost, sent twice,
// paced byte by byte and paused between, while drives run slower and faster
// than the library estimates, manual mode and stage moves hold the
// controller, and shutter lines go out behind un-waited drives. Each case is
// generated from a seed; the controller knows the true answer of every
// request, and after each case these must hold:
//  - every value returned with status 0 is the true answer of its own
//    request (the last request of its kind the controller received);
//  - a call that fails says so with a time-out, never with an unreadable
//    record, and no call outlasts its bound;
//  - motion_cb hears 0 exactly once per drive, after the controller ended it;
//  - at rest, the shutter state last given to shutter_cb is the controller's;
//  - once the faults stop, the link comes back: a read gives the true answer.
// A failing case prints its seed; replay it with
//   GONIOCTL_MODEL_SEEDS=<seed> build/default/tests/owed_model_test
// (GONIOCTL_MODEL_SEEDS=first:count runs count seeds from first).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/session.h"
#include "gonioctl.h"
#include "support/fresh_session.h"
#include "support/model_controller.h"

namespace {

using testsupport::LineLog;
using testsupport::ModelController;
using testsupport::RecordFate;

// The library's own time-outs shrink by this factor (15 s becomes 0.3 s).
constexpr float kScale = 0.02f;
constexpr double kQuery = 15.0 * kScale;
constexpr double kGrace = 0.1;

// Events the callbacks saw, with the operation they happened in.
struct Event {
    char kind;  // 'm' motion, 's' shutter
    int32_t value;
    double at;
    int op;
};
std::vector<Event> g_events;
int g_op = -1;
double g_watchdog = 0.0;  // the running call is interrupted after this time

void on_motion(const int32_t *mask) {
    g_events.push_back({'m', *mask, ModelController::now(), g_op});
}
void on_shutter(const int32_t *state) {
    g_events.push_back({'s', *state, ModelController::now(), g_op});
}
int32_t on_interrupt() {
    return g_watchdog > 0.0 && ModelController::now() > g_watchdog ? 1 : 0;
}

enum class Kind { Read, Drive, Wait, Shutter, Manual, StageSet, StageGet, Generator, Reference };
const char *name_of(Kind k) {
    static const char *names[] = {"read",      "drive",     "wait",      "shutter",  "manual",
                                  "stage-set", "stage-get", "generator", "reference"};
    return names[static_cast<int>(k)];
}

struct Op {
    Kind kind;
    float angles[4] = {0, 0, 0, 0};
    float speeds[4] = {0, 0, 0, 0};
    int32_t nreadings = 0;
    float cvalue = 0.0f;
    float timeout = 0.0f;
    int32_t mode = 0;
    double slowness = 1.0;
    double manual = 0.0;
    // What happened.
    int32_t ier = 0;
    double start = 0.0, end = 0.0;
    float out[4] = {0, 0, 0, 0};
    int32_t first = 0;
};

// Deterministic per-record fates: a hash of the seed, the line and the
// record, so that a replay meets the same faults on the same lines.
uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
}

struct Profile {
    double lost, twice, delayed, paced;
};

class ModelCase {
  public:
    explicit ModelCase(uint64_t seed) : seed_(seed), rng_(seed) {
        const Profile profiles[] = {
            {0.0, 0.0, 0.3, 0.5}, {0.1, 0.0, 0.2, 0.3}, {0.05, 0.05, 0.2, 0.3},
            {0.15, 0.0, 0.1, 1.0}, {0.0, 0.0, 0.4, 1.0}, {0.08, 0.03, 0.3, 0.0},
        };
        profile_ = profiles[seed % std::size(profiles)];
        // Some hosts never wait for a drive: they poll the angles until the
        // circles are at rest.
        polling_host_ = seed % 4 == 2;
    }

    // Runs the case; returns what went wrong (empty: every property held).
    std::vector<std::string> run() {
        testsupport::fresh_session();
        gonioctl::g_hooks.timeout_scale = kScale;
        gonioctl::g_hooks.grace_seconds = kGrace;
        g_events.clear();
        g_op = -1;
        g_watchdog = 0.0;
        ModelController ctl;
        ctl.select_port(1);
        int32_t type = 3, ier = 0;
        gcset_goniometer(&type);
        gcx_set_stage(1);
        gc_callbacks(nullptr, on_motion, on_shutter, nullptr, nullptr, on_interrupt, nullptr,
                     nullptr, nullptr);
        gcsetport(1, &ier);
        gcopen(&ier);
        if (ier != 0) return {"the link did not open: " + std::to_string(ier)};
        gcset_needupdate(0);
        ctl.set_fate([this](const std::string &line, int64_t index, int record) {
            return fate(line, index, record);
        });

        generate();
        for (std::size_t i = 0; i < ops_.size(); ++i) {
            g_op = static_cast<int>(i);
            execute(ctl, ops_[i]);
        }
        g_op = static_cast<int>(ops_.size());
        drain(ctl);
        check(ctl);
        gcclose(&ier);
        gc_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
        return failures_;
    }

    std::string script() const {
        std::ostringstream s;
        if (std::getenv("GONIOCTL_MODEL_VERBOSE") != nullptr) {
            for (const Event &e : g_events)
                s << "  event " << e.kind << " " << e.value << " op " << e.op << " t=" << e.at - t0_
                  << "\n";
            for (const LineLog &l : lines_)
                s << "  line " << l.text << " rx=" << l.received - t0_ << " carried=" << l.carried - t0_
                  << " answers=" << l.answers.size() << (l.answers.empty() ? "" : " " + l.answers[0])
                  << "\n";
        }
        for (std::size_t i = 0; i < ops_.size(); ++i) {
            const Op &o = ops_[i];
            s << "  " << i << " " << name_of(o.kind) << " ier=" << o.ier
              << " t=" << o.start - t0_ << ".." << o.end - t0_;
            if (o.kind == Kind::Drive)
                s << " to " << o.angles[0] << "," << o.angles[1] << "," << o.angles[2]
                  << " slow x" << o.slowness << (o.nreadings ? " counting" : "");
            if (o.kind == Kind::Wait) s << " timeout " << o.timeout;
            s << "\n";
        }
        return s.str();
    }

  private:
    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }

    RecordFate fate(const std::string &, int64_t index, int record) const {
        if (draining_) return {};
        uint64_t h = mix(seed_ * 1000003u + static_cast<uint64_t>(index) * 131u +
                         static_cast<uint64_t>(record));
        auto draw = [&h] {
            h = mix(h);
            return static_cast<double>(h >> 11) / 9007199254740992.0;
        };
        RecordFate f;
        f.lost = draw() < profile_.lost;
        f.twice = draw() < profile_.twice;
        if (draw() < profile_.delayed) f.delay = 0.05 + draw() * 0.65;
        if (draw() < profile_.paced) f.byte_gap = 1.0 / 960.0;  // 9600 baud
        return f;
    }

    void generate() {
        const int n = 10;
        float tth = 0.0f, om = 0.0f, phi = 0.0f;
        int polls = 0;  // reads still to come of a host polling a drive
        for (int i = 0; i < n; ++i) {
            // A host that does not wait for its drive often polls the angles.
            const double r = polls-- > 0 ? 0.0 : uniform(0.0, 1.0);
            Op o{};
            if (r < 0.28 || (r >= 0.48 && r < 0.62 && polling_host_)) {
                o.kind = Kind::Read;
            } else if (r < 0.48) {
                o.kind = Kind::Drive;
                tth = static_cast<float>(std::clamp(tth + uniform(-20.0, 20.0), -60.0, 60.0));
                om = static_cast<float>(std::clamp(tth / 2 + uniform(-8.0, 8.0), -45.0, 45.0));
                phi = static_cast<float>(std::fmod(phi + uniform(5.0, 90.0), 360.0));
                o.angles[0] = tth;
                o.angles[1] = om;
                o.angles[2] = phi;
                o.angles[3] = 0.0f;  // chi is left alone (speed 0)
                for (int k = 0; k < 3; ++k) o.speeds[k] = static_cast<float>(uniform(60.0, 200.0));
                const double slow[] = {0.5, 1.0, 1.0, 1.0, 3.0, 8.0};
                o.slowness = slow[static_cast<int>(uniform(0.0, 6.0)) % 6];
                // A host that polls meets the drives that outlast its reads.
                if (polling_host_ && chance(0.5)) o.slowness = uniform(2.5, 6.0);
                if (chance(0.2)) {
                    o.nreadings = 1 + static_cast<int32_t>(uniform(0.0, 3.0));
                    o.cvalue = static_cast<float>(uniform(0.03, 0.1));
                }
                o.mode = GC_DRIVE_MOVE;
                if (chance(polling_host_ ? 0.8 : 0.3)) polls = polling_host_ ? 3 : 2;
            } else if (r < 0.62 && !polling_host_) {
                o.kind = Kind::Wait;
                const float timeouts[] = {0.2f, 0.5f, 1.5f, 3.0f};
                o.timeout = timeouts[static_cast<int>(uniform(0.0, 4.0)) % 4];
            } else if (r < 0.74) {
                o.kind = Kind::Shutter;
                o.mode = chance(0.5) ? 1 : 0;
            } else if (r < 0.79) {
                o.kind = Kind::Manual;
                o.manual = uniform(0.1, 0.8);
            } else if (r < 0.85) {
                o.kind = Kind::StageSet;
                o.angles[0] = static_cast<float>(uniform(5.0, 60.0));
                o.speeds[0] = static_cast<float>(uniform(40.0, 200.0));
            } else if (r < 0.89) {
                o.kind = Kind::StageGet;
            } else if (r < 0.95) {
                o.kind = Kind::Generator;
            } else {
                o.kind = Kind::Reference;
            }
            ops_.push_back(o);
        }
    }

    void execute(ModelController &ctl, Op &o) {
        o.start = ModelController::now();
        if (t0_ == 0.0) t0_ = o.start;
        g_watchdog = o.start + bound_of(o) + 5.0;
        int32_t ier = 0;
        switch (o.kind) {
            case Kind::Read:
                gcreada(o.out, &ier);
                break;
            case Kind::Drive: {
                ctl.set_slowness(o.slowness);
                const int32_t flags = o.nreadings > 0 ? GC_FLAG_COUNT : 0;
                gcdrsc(o.angles, o.nreadings, o.cvalue, o.speeds, o.mode, flags, &ier);
                break;
            }
            case Kind::Wait: {
                int32_t reading = 0;
                gcdrscwait(0, &reading, o.timeout, &ier);
                break;
            }
            case Kind::Shutter:
                gcshutter(o.mode, &ier);
                break;
            case Kind::Manual: {
                ctl.set_manual_seconds(o.manual);
                const int32_t params[2] = {1, 1};
                const float speeds[5] = {1, 1, 1, 1, 1};
                gcmanual_mode(params, speeds, &ier);
                break;
            }
            case Kind::StageSet:
                gcsetdistance(o.angles[0], o.speeds[0], &ier);
                break;
            case Kind::StageGet:
                gcgetdistance(&o.out[0], &ier);
                break;
            case Kind::Generator:
                gcget_generator(&o.out[0], &o.out[1], &ier);
                break;
            case Kind::Reference: {
                int32_t second = 0;
                gcreadref(&o.first, &second, &ier);
                break;
            }
        }
        o.ier = ier;
        o.end = ModelController::now();
        g_watchdog = 0.0;
    }

    // The longest a call may take: its own time-out, and before it what is
    // still owed (a drive until its estimated end and a time-out more, then
    // the grace), with room for a loaded machine.
    double bound_of(const Op &o) const {
        double own = kQuery;
        if (o.kind == Kind::Wait) own = 2.0 * o.timeout;
        if (o.kind == Kind::Generator) own = 2.0 * kQuery;
        float planned = 0.0f;
        gcx_planned_motion(nullptr, nullptr, nullptr, nullptr, nullptr, &planned);
        return own + planned * 1.2 + kQuery + 4.0 * kGrace + 1.0;
    }

    // The faults stop; reads follow until one succeeds on a controller at rest.
    void drain(ModelController &ctl) {
        draining_ = true;
        for (int i = 0; i < 30; ++i) {
            ctl.wait_idle(3.0);
            float a[4];
            int32_t ier = -1;
            const double start = ModelController::now();
            g_watchdog = start + kQuery + 10.0;
            gcreada(a, &ier);
            g_watchdog = 0.0;
            if (ier == 0 && ctl.idle()) {
                drained_ = true;
                Op o{};
                o.kind = Kind::Read;
                o.ier = ier;
                o.start = start;
                o.end = ModelController::now();
                for (int k = 0; k < 4; ++k) o.out[k] = a[k];
                drain_read_ = o;
                return;
            }
        }
    }

    void fail(const std::string &what) { failures_.push_back(what); }

    // The index of the last line the controller received before t whose
    // text is text (-1: none).
    static int64_t last_line(const std::vector<LineLog> &lines, const std::string &text, double t) {
        int64_t found = -1;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string line = lines[i].text;
            while (!line.empty() && line.back() == ' ') line.pop_back();
            if (lines[i].received <= t && line == text) found = static_cast<int64_t>(i);
        }
        return found;
    }

    void check_read(const std::vector<LineLog> &lines, const Op &o, int i) {
        const int64_t own = last_line(lines, "U0,0.0", o.end);
        if (own < 0 || lines[own].answers.empty()) {
            fail("op " + std::to_string(i) + ": angles returned with status 0 but the controller "
                 "answered no angle request");
            return;
        }
        float want[4];
        std::sscanf(lines[own].answers.back().c_str(), "%f %f %f %f", &want[0], &want[1],
                    &want[2], &want[3]);
        for (int k = 0; k < 4; ++k) {
            const double d = std::fabs(std::remainder(o.out[k] - want[k], 360.0));
            if (d > 0.002) {
                fail("op " + std::to_string(i) + ": read returned another answer (circle " +
                     std::to_string(k + 1) + ": " + std::to_string(o.out[k]) + ", its own " +
                     std::to_string(want[k]) + ")");
                return;
            }
        }
    }

    void check(ModelController &ctl) {
        if (!drained_) fail("the link did not come back once the faults stopped");
        const std::vector<LineLog> lines = ctl.lines();
        lines_ = lines;

        for (std::size_t i = 0; i < ops_.size(); ++i) {
            const Op &o = ops_[i];
            const int n = static_cast<int>(i);
            if (o.end - o.start > bound_of(o) + 2.0)
                fail("op " + std::to_string(n) + " (" + name_of(o.kind) + ") took " +
                     std::to_string(o.end - o.start) + " s");
            if (o.ier != 0 && o.ier != GC_ERR_TIMEOUT)
                fail("op " + std::to_string(n) + " (" + name_of(o.kind) + ") failed with " +
                     std::to_string(o.ier) + ", not a time-out");
            if (o.ier != 0) continue;
            switch (o.kind) {
                case Kind::Read:
                    check_read(lines, o, n);
                    break;
                case Kind::Generator: {
                    const int64_t v = last_line(lines, "RC1GS2RC0", o.end);
                    const int64_t c = last_line(lines, "RC1GS3RC0", o.end);
                    if (v < 0 || c < 0 || o.out[0] != static_cast<float>(v % 1000000) ||
                        o.out[1] != static_cast<float>(c % 1000000))
                        fail("op " + std::to_string(n) + ": generator values are another "
                             "request's answers");
                    break;
                }
                case Kind::Reference: {
                    const int64_t r = last_line(lines, "I", o.end);
                    if (r < 0 || o.first != r)
                        fail("op " + std::to_string(n) + ": reference values are another "
                             "request's answer");
                    break;
                }
                case Kind::StageGet: {
                    const int64_t p = last_line(lines, "P5", o.end);
                    if (p < 0 || lines[p].answers.empty() ||
                        std::fabs(o.out[0] - std::atof(lines[p].answers[0].c_str()) / 10.0) > 1e-3)
                        fail("op " + std::to_string(n) + ": stage position is another "
                             "request's answer");
                    break;
                }
                default:
                    break;
            }
        }
        if (drained_) check_read(lines, drain_read_, static_cast<int>(ops_.size()));
        check_drives(lines);
        check_shutter(ctl);
    }

    // motion_cb: the mask at the end of each drive request, then 0 exactly
    // once, when the controller has ended that drive (and never again).
    void check_drives(const std::vector<LineLog> &lines) {
        std::vector<double> ends;  // when the controller ended each drive line
        for (const LineLog &l : lines)
            if (l.text == "U0,0.") ends.push_back(l.carried);
        std::deque<std::size_t> running;
        std::size_t drives = 0;
        for (std::size_t e = 0; e < g_events.size(); ++e) {
            const Event &ev = g_events[e];
            if (ev.kind != 'm') continue;
            const bool in_drive = ev.op >= 0 && ev.op < static_cast<int>(ops_.size()) &&
                                  ops_[ev.op].kind == Kind::Drive;
            bool last_of_op = true;
            for (std::size_t f = e + 1; f < g_events.size(); ++f)
                if (g_events[f].kind == 'm' && g_events[f].op == ev.op) last_of_op = false;
            if (in_drive && last_of_op) {
                // The request's own report: the circles it set moving, or 0
                // when it moved nothing while no drive was running (with a
                // drive running it says nothing, and a 0 is that drive's end).
                if (ev.value != 0 && ops_[ev.op].ier == 0) {
                    running.push_back(drives++);
                    continue;
                }
                if (ev.value == 0 && running.empty()) continue;
            }
            if (ev.value != 0) continue;
            if (running.empty()) {
                // Before any drive, a wait that ends reports the circles at
                // rest; after one, its end has been reported already.
                if (drives > 0)
                    fail("motion_cb(0) in op " + std::to_string(ev.op) +
                         " after the last drive's end was reported");
                continue;
            }
            const std::size_t d = running.front();
            running.pop_front();
            if (d >= ends.size() || ends[d] < 0.0 || ev.at < ends[d])
                fail("motion_cb(0) in op " + std::to_string(ev.op) + " before the controller "
                     "ended drive " + std::to_string(d));
        }
        if (!running.empty())
            fail(std::to_string(running.size()) + " drive(s) never reported at rest");
    }

    void check_shutter(ModelController &ctl) {
        int32_t told = -1;
        for (const Event &ev : g_events)
            if (ev.kind == 's') told = ev.value;
        if (told < 0) return;
        if ((told != 0) != ctl.output(3))
            fail(std::string("at rest the host was last told the shutter is ") +
                 (told ? "open" : "closed") + ", the controller has it " +
                 (ctl.output(3) ? "open" : "closed"));
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    Profile profile_{};
    bool polling_host_ = false;
    std::vector<Op> ops_;
    std::vector<std::string> failures_;
    bool draining_ = false;
    bool drained_ = false;
    Op drain_read_{};
    double t0_ = 0.0;
    std::vector<LineLog> lines_;
};

// The seeds the suite runs; GONIOCTL_MODEL_SEEDS overrides them ("7" or
// "first:count").
std::vector<uint64_t> seeds() {
    if (const char *s = std::getenv("GONIOCTL_MODEL_SEEDS"); s != nullptr && *s) {
        const std::string spec(s);
        const std::size_t colon = spec.find(':');
        const uint64_t first = std::strtoull(spec.c_str(), nullptr, 10);
        const uint64_t count =
            colon == std::string::npos ? 1 : std::strtoull(spec.c_str() + colon + 1, nullptr, 10);
        std::vector<uint64_t> out;
        for (uint64_t k = 0; k < count; ++k) out.push_back(first + k);
        return out;
    }
    // Seeds whose cases went wrong under the rule of timing guesses this one
    // replaced: a late record taken for a later read's answer (14, 16, 18,
    // 66), an unreadable-record failure for a late record across the grace
    // (8, 18, 56), the drive's end reported twice (24) or too early (16, 66),
    // the shutter reported opposite to the controller (77), the link locked
    // behind a lost reply (79).
    return {8, 14, 16, 18, 24, 56, 66, 77, 79};
}

TEST(OwedModel, EveryAnswerIsItsOwnAndEveryDriveEndsOnce) {
    int failed = 0;
    for (const uint64_t seed : seeds()) {
        ModelCase c(seed);
        const std::vector<std::string> failures = c.run();
        if (std::getenv("GONIOCTL_MODEL_VERBOSE") != nullptr)
            std::printf("seed %llu\n%s", static_cast<unsigned long long>(seed), c.script().c_str());
        if (failures.empty()) continue;
        ++failed;
        std::ostringstream s;
        s << "seed " << seed << " (replay: GONIOCTL_MODEL_SEEDS=" << seed
          << " build/default/tests/owed_model_test)\n";
        for (const std::string &f : failures) s << "  " << f << "\n";
        s << c.script();
        ADD_FAILURE() << s.str();
    }
    std::printf("model: %zu seeds, %d failed\n", seeds().size(), failed);
}

}  // namespace
