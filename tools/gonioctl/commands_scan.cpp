// SPDX-License-Identifier: LGPL-2.1-or-later
// The moves and scans of diffractometer command languages: mv and mvr by
// circle name, ct (count where the circles stand), ascan and dscan (step
// scans, absolute and relative to where the circle stands).
#include <cmath>
#include <memory>

#include "commands.h"
#include "gonioctl.h"
#include "scan.h"

namespace gonioctl::cli {

namespace {

// CIRCLE VALUE pairs, checked as the command line is read.
struct CircleValues {
    // Raw tokens as typed. pairs is filled from them by read_pairs in the parse callback.
    std::vector<std::string> words;
    std::vector<std::pair<int, double>> pairs;  // circle 1..4, degrees
};

// Throws CLI::ValidationError, so a bad pair is reported as a command-line error before anything
// runs. pairs is cleared first so that a second parse does not append.
void read_pairs(CircleValues &cv, const char *what) {
    cv.pairs.clear();
    // An odd count, such as "omega 10 phi", leaves a circle without a value.
    if (cv.words.size() % 2 != 0)
        throw CLI::ValidationError("CIRCLE VALUE", std::string("give each circle with its ") + what);
    int seen = 0;
    for (size_t i = 0; i < cv.words.size(); i += 2) {
        std::string name = cv.words[i], value = cv.words[i + 1];
        // The circle validator returns an error text, or an empty one after rewriting name in
        // place to the circle's number, which stoi then reads.
        const std::string bad_circle = circle()(name);
        if (!bad_circle.empty())
            throw CLI::ValidationError("CIRCLE VALUE", "'" + cv.words[i] + "' " + bad_circle);
        const int c = std::stoi(name);
        // seen keeps bit c for each circle already given, so "omega 10 omega 20" is refused.
        if (seen & (1 << c))
            throw CLI::ValidationError("CIRCLE VALUE", std::string(circle_name(c)) + " given twice");
        seen |= 1 << c;
        // The value text is range-checked before strtod, which would otherwise turn bad text into
        // 0.
        const std::string bad_value = number_in("degrees", GCX_VALUE_ANGLE)(value);
        if (!bad_value.empty()) throw CLI::ValidationError("CIRCLE VALUE", bad_value);
        cv.pairs.emplace_back(c, std::strtod(value.c_str(), nullptr));
    }
}

// SECONDS of counting: the library's rule of a count time, and above 0 (a
// count of no time counts nothing).
void add_seconds(CLI::App &app, double &seconds, const char *what) {
    // Two checks: the library's count-time range, then strictly above 0, so 0 and negatives are
    // refused.
    app.add_option("seconds", seconds, what)
        ->required()
        ->check(number_in("seconds", GCX_VALUE_COUNT_TIME))
        ->check(CLI::Validator(
            [](std::string &t) -> std::string {
                return std::strtod(t.c_str(), nullptr) > 0 ? "" : "must be above 0";
            },
            "", "number"));
}

// The circles where they stand now, as shown: the targets of a move that
// leaves them alone.
bool shown_now(Session &s, const char *cmd, float *shown) {
    // Raw controller angles are converted to the displayed convention, which is the one that
    // targets are written in.
    float now[4];
    if (!s.read_angles(now, cmd)) return false;
    display_angles(now, shown);
    return true;
}

struct MoveArgs {
    CircleValues cv;
    std::vector<float> speeds;
    bool no_wait = false;
};

Runner define_move(CLI::App &app, bool relative) {
    auto a = std::make_shared<MoveArgs>();
    const char *what = relative ? "the degrees to move it by" : "the degrees to move it to";
    // Takes one or more tokens. Pairing, names and ranges are checked later in the callback.
    app.add_option("CIRCLE VALUE", a->cv.words,
                   std::string("a circle (2theta, omega, phi, chi or 1 to 4) and ") + what +
                       "; more pairs move more circles together")
        ->required()
        ->expected(1, -1);
    add_speed_option(app, a->speeds);
    app.add_flag("--no-wait", a->no_wait,
                 "send the move and return; it is recorded: 'gonioctl wait' follows it, "
                 "'gonioctl stop' stops it");
    // Runs after parsing, so bad pairs or speeds stop the command before any hardware is touched.
    app.callback([a, what] {
        read_pairs(a->cv, what);
        check_speeds(a->speeds);
    });
    return [a, relative](Session &s) {
        const char *cmd = relative ? "mvr" : "mv";
        DriveRequest r;
        // All four targets start at where the circles stand now, so any circle not named is asked
        // to stay put.
        if (!shown_now(s, cmd, r.target.v)) return false;
        for (const auto &[c, v] : a->cv.pairs)
            r.target.v[c - 1] = static_cast<float>(relative ? r.target.v[c - 1] + v : v);
        r.speeds = a->speeds;
        r.no_wait = a->no_wait;
        r.command = cmd;
        return cmd_drive(s, r);
    };
}

const Registration kMv{{
    "mv",
    "Motion",
    "move circles by name to angles (degrees), the others staying where they are, and wait",
    Link::Open,
    false,
    false,
    [](CLI::App &app) { return define_move(app, false); },
    {{"mv omega 10", "omega to 10 degrees"},
     {"mv 2theta 20 omega 10 --speed 10", "2theta and omega together"}},
    {"as drive"},
    true,  // reads the configuration
    true,  // moves
}};

const Registration kMvr{{
    "mvr",
    "Motion",
    "move circles by name by some degrees from where they stand, and wait",
    Link::Open,
    false,
    false,
    [](CLI::App &app) { return define_move(app, true); },
    {{"mvr phi -5", "phi 5 degrees down"}, {"mvr omega 0.5 2theta 1", "a small theta-2theta step"}},
    {"as drive"},
    true,  // reads the configuration
    true,  // moves
}};

const Registration kCt{{
    "ct",
    "Counting and scans",
    "count for some seconds where the circles stand (type 3); nothing moves",
    Link::Open,
    false,
    false,
    [](CLI::App &app) -> Runner {
        struct Args {
            double seconds = 1;
            bool shutter = false;
        };
        auto a = std::make_shared<Args>();
        add_seconds(app, a->seconds, "counting time, seconds");
        app.add_flag("--shutter", a->shutter, "open the shutter while counting (closed after)");
        return [a](Session &s) {
            double counts = 0;
            float at[4];
            // count_here fills counts and the angles counted at. A false return ends the command
            // with nothing printed here.
            if (!count_here(s, "ct", a->seconds, a->shutter, counts, at)) return false;
            s.out().text(format("counts %.0f in %g s at ", counts, a->seconds) + angles_text(at));
            s.out().doc().num("counts", counts).num("seconds", a->seconds).object(
                "angles_deg", angles_json(at));
            return true;
        };
    },
    {{"ct 1", "count one second"}, {"ct 5 --shutter", "count five seconds with the shutter open"}},
    {"counts: the reading", "seconds: the counting time", "angles_deg: where the circles stand"},
    true,  // reads the configuration
    true,  // moves
}};

// circle is rewritten by the circle transform to 1..4. intervals is a double but is checked to be
// a whole number from 1 to 100000.
struct ScanArgs {
    int circle = GC_CIRCLE_OMEGA;
    double start = 0, end = 0, intervals = 1, seconds = 1;
    std::vector<float> speeds;
    bool shutter = false;
    std::string file;
};

Runner define_scan(CLI::App &app, bool relative) {
    auto a = std::make_shared<ScanArgs>();
    app.add_option("circle", a->circle, "the circle scanned: 2theta, omega, phi, chi or 1 to 4")
        ->required()
        ->transform(circle());
    const char *from = relative ? "degrees from where the circle stands" : "degrees";
    app.add_option("start", a->start, std::string("the first point, ") + from)
        ->required()
        ->check(number_in("degrees", GCX_VALUE_ANGLE));
    app.add_option("end", a->end, std::string("the last point, ") + from)
        ->required()
        ->check(number_in("degrees", GCX_VALUE_ANGLE));
    app.add_option("intervals", a->intervals, "steps between the first and the last point")
        ->required()
        ->check(whole(1, 100000));
    add_seconds(app, a->seconds, "counting time at each point, seconds");
    value_name(app.add_option("--file", a->file,
                              "the scan data file (default scans_YYYYMMDD.dat in the current "
                              "folder); the scan is added at its end"),
               "FILE")
        ->check(CLI::Validator([](std::string &) { return std::string(); }, "", kFileCheck));
    add_speed_option(app, a->speeds);
    app.add_flag("--shutter", a->shutter, "open the shutter while counting at each point");
    app.callback([a] { check_speeds(a->speeds); });
    return [a, relative](Session &s) {
        const char *cmd = relative ? "dscan" : "ascan";
        float here[4];
        if (!shown_now(s, cmd, here)) return false;
        // The circle number becomes an index 0..3 into the angle arrays.
        const int k = a->circle - 1;
        // dscan offsets from where the circle stands; ascan uses start and end as given.
        const double base = relative ? here[k] : 0.0;
        StepScan scan;
        scan.command = cmd;
        scan.title = format("%s %s %g %g %d %g", cmd, circle_name(a->circle), a->start, a->end,
                            static_cast<int>(a->intervals), a->seconds);
        const int n = static_cast<int>(a->intervals);
        // intervals steps make intervals + 1 points. "ascan omega 10 20 10 1" gives 10, 11, ...,
        // 20, which is 11 points. A dscan from 5 with -1 1 20 gives 4.0, 4.1, ..., 6.0.
        for (int i = 0; i <= n; ++i) {
            ScanPoint p;
            // Every other circle is held where it stands at each point.
            std::copy(here, here + 4, p.target.begin());
            // Worked in double and narrowed to float only at the end, so i / n is never integer
            // division.
            p.target[k] = static_cast<float>(base + a->start + (a->end - a->start) * i / n);
            scan.points.push_back(p);
        }
        scan.seconds = a->seconds;
        scan.speeds = a->speeds;
        scan.shutter = a->shutter;
        scan.file = a->file.empty() ? default_scan_file() : a->file;
        // Only dscan returns the circles to where they stood; ascan leaves them at the last point.
        if (relative) {
            std::array<float, 4> back;
            std::copy(here, here + 4, back.begin());
            scan.back_to = back;
        }
        return run_step_scan(s, scan);
    };
}

const char *const kScanJson[] = {
    "file: the scan data file", "scan: the scan's number in it",
    "points: each point's angles_deg and counts, in order"};

const Registration kAscan{{
    "ascan",
    "Counting and scans",
    "step scan of one circle from START to END in INTERVALS steps, counting SECONDS at each "
    "point (type 3): checked whole against the limits first, each point printed as it comes "
    "and written into the scan data file; Ctrl-C stops the scan and the motion",
    Link::Open,
    false,
    false,
    [](CLI::App &app) { return define_scan(app, false); },
    {{"ascan omega 10 20 10 1", "omega from 10 to 20 degrees in 10 steps, 1 s at each point"},
     {"ascan 2theta 20 30 20 0.5 --file sample.dat --shutter", "into sample.dat, shutter open "
                                                                "while counting"}},
    {kScanJson[0], kScanJson[1], kScanJson[2]},
    true,  // reads the configuration
    true,  // moves
}};

const Registration kDscan{{
    "dscan",
    "Counting and scans",
    "step scan as ascan, START and END relative to where the circle stands; afterwards the "
    "circle goes back there",
    Link::Open,
    false,
    false,
    [](CLI::App &app) { return define_scan(app, true); },
    {{"dscan omega -1 1 20 1", "omega from 1 degree below to 1 above where it stands"}},
    {kScanJson[0], kScanJson[1], kScanJson[2]},
    true,  // reads the configuration
    true,  // moves
}};

}  // namespace

}  // namespace gonioctl::cli
