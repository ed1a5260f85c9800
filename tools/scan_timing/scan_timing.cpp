// SPDX-License-Identifier: LGPL-2.1-or-later
// Draws the timing diagram of a counted scan for the documentation: an
// omega scan with detector gate, shutter and four readings, driven by the
// library against the simulated controller in this process. The output
// lines' switching comes from the simulator's own record of when each line
// switched; omega's position is sampled from the simulator while the
// library waits; the readings are timed as they reach the library.
//
//   scan_timing OUTPUT.svg
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "gonioctl.h"
#include "goniosim/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kTimeScale = 1.0;  // simulated seconds per real second

goniosim::Simulator *g_sim = nullptr;
Clock::time_point g_t0;

struct Sample {
    double t, omega;
};
std::vector<Sample> g_samples;

double now_s() {
    return std::chrono::duration<double>(Clock::now() - g_t0).count() * kTimeScale;
}

// Asked by the library every 10 ms while it waits: samples omega.
extern "C" int32_t sample(void) {
    double omega = 0;
    g_sim->with_model([&](goniosim::Model &m) { omega = m.axes[2].position; });
    g_samples.push_back({now_s(), omega});
    return 0;
}

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: scan_timing OUTPUT.svg\n");
        return 2;
    }
    goniosim::Options o;
    o.time_scale = kTimeScale;
    goniosim::Simulator sim(o);
    g_t0 = Clock::now();
    if (!sim.start()) {
        std::perror("scan_timing: simulator");
        return 1;
    }
    g_sim = &sim;
    int32_t ier = 0;
    gcx_set_device(1, sim.slave_path().c_str(), &ier);
    gcsetport(1, &ier);
    gc_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, sample, nullptr, nullptr, nullptr);
    gcopen(&ier);
    float a[4], reported[4];
    if (ier == 0) gcreada(a, &ier);
    if (ier == 0) gcupdate(a, reported, &ier);  // the simulator's angles, confirmed
    if (ier != 0) {
        std::fprintf(stderr, "scan_timing: the simulator does not answer (%d)\n", ier);
        return 1;
    }
    const int32_t lead = 300, trail = 200;
    gcaddflags_set_delay(&lead, &trail);
    const float target[4] = {0.0f, 4.0f, 0.0f, 0.0f};
    const float speeds[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const int32_t flags = GC_FLAG_COUNT | GC_FLAG_DETECTOR_GATE | GC_FLAG_SHUTTER_OPEN |
                          GC_FLAG_SHUTTER_CLOSE;
    const double start = now_s();
    gcdrsc(target, 4, 0.25f, speeds, GC_DRIVE_MOVE, flags, &ier);
    std::vector<std::pair<double, int32_t>> readings;
    while (ier == 0) {
        int32_t reading = INT32_MIN;
        gcdrscwait(0, &reading, 30.0f, &ier);
        if (reading != INT32_MIN) readings.push_back({now_s(), reading});
        float got[4];
        gcgetangles(got);
        if (readings.size() >= 4 && std::fabs(got[1] - target[1]) < 0.01f) break;
    }
    sample();
    const double end = now_s() + 0.2;
    if (ier != 0) {
        std::fprintf(stderr, "scan_timing: the scan failed (%d)\n", ier);
        return 1;
    }
    gcclose(&ier);
    std::vector<goniosim::OutputSwitch> switches;
    sim.with_model([&](goniosim::Model &m) {
        switches.assign(m.switches, m.switches + m.switch_count);
    });

    // The picture: time runs right; one row per line, omega, the readings.
    const double t_from = std::max(0.0, start - 0.2), span = end - t_from;
    const int left = 170, width = 640, row = 46;
    auto x = [&](double t) { return left + (t - t_from) / span * width; };
    struct Line {
        int line;
        const char *name;
    };
    const Line lines[] = {{7, "detector gate (line 7)"},
                          {3, "shutter power (line 3)"},
                          {1, "shutter (line 1)"}};
    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    std::to_string(left + width + 30) + "\" height=\"" +
                    std::to_string(row * 6 + 54) +
                    "\" font-family=\"sans-serif\" font-size=\"12\">\n"
                    "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
                    "<text x=\"10\" y=\"20\" font-size=\"15\">A counted omega scan, as "
                    "goniosim carries it out</text>\n"
                    "<text x=\"10\" y=\"38\">0 to 4 degrees at 1 deg/s, 4 readings of 0.25 s, "
                    "detector gate lead 300 ms, trail 200 ms</text>\n";
    int y = 54;
    for (const Line &l : lines) {
        bool on = false;
        double t = t_from;
        std::string path = "M" + num(x(t)) + "," + num(y + row - 12);
        for (const auto &sw : switches) {
            if (sw.line != l.line || sw.at < t_from) continue;
            path += " L" + num(x(sw.at)) + "," + num(on ? y + 8 : y + row - 12);
            on = sw.on;
            path += " L" + num(x(sw.at)) + "," + num(on ? y + 8 : y + row - 12);
        }
        path += " L" + num(x(end)) + "," + num(on ? y + 8 : y + row - 12);
        s += "<text x=\"10\" y=\"" + num(y + row / 2.0) + "\">" + l.name + "</text>\n";
        s += "<path d=\"" + path + "\" fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"2\"/>\n";
        y += row;
    }
    // Omega's position, scaled into its row (0 to 2 degrees).
    std::string path;
    for (const Sample &p : g_samples) {
        if (p.t < t_from) continue;
        const double v = std::clamp(p.omega / 4.0, 0.0, 1.0);
        path += (path.empty() ? "M" : " L") + num(x(p.t)) + "," + num(y + row - 12 - v * (row - 20));
    }
    s += "<text x=\"10\" y=\"" + num(y + row / 2.0) + "\">omega 0 to 4 degrees</text>\n";
    s += "<path d=\"" + path + "\" fill=\"none\" stroke=\"#2f8f2f\" stroke-width=\"2\"/>\n";
    y += row;
    s += "<text x=\"10\" y=\"" + num(y + row / 2.0) + "\">readings received</text>\n";
    for (const auto &[t, value] : readings)
        s += "<line x1=\"" + num(x(t)) + "\" y1=\"" + num(y + 8) + "\" x2=\"" + num(x(t)) +
             "\" y2=\"" + num(y + row - 12) + "\" stroke=\"#c0392b\" stroke-width=\"2\"/>\n";
    y += row;
    // The time axis.
    s += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + std::to_string(y) + "\" x2=\"" +
         std::to_string(left + width) + "\" y2=\"" + std::to_string(y) + "\" stroke=\"black\"/>\n";
    for (double t = std::ceil(t_from * 2) / 2; t <= end; t += 0.5)
        s += "<line x1=\"" + num(x(t)) + "\" y1=\"" + std::to_string(y) + "\" x2=\"" + num(x(t)) +
             "\" y2=\"" + std::to_string(y + 5) + "\" stroke=\"black\"/><text x=\"" + num(x(t)) +
             "\" y=\"" + std::to_string(y + 18) + "\" text-anchor=\"middle\">" + num(t - start) +
             " s</text>\n";
    s += "</svg>\n";
    std::ofstream out(argv[1], std::ios::trunc);
    out << s;
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    for (const auto &sw : switches)
        std::printf("%.3f line %d %s\n", sw.at - start, sw.line, sw.on ? "on" : "off");
    for (const auto &[t, value] : readings) std::printf("%.3f reading %d\n", t - start, value);
    return 0;
}
