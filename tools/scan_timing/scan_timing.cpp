// SPDX-License-Identifier: LGPL-2.1-or-later
// Draws the timing diagram of a counted scan for the documentation, from the
// events of a real one: an omega scan with detector gate, shutter and four
// readings, as the tool's counted drive sends it, carried out by the
// simulated controller in this process. The output lines come from the
// simulator's own record of when each switched; omega's position is sampled
// from the simulator while the library waits; each reading is drawn over
// the time it counted, which ends when it reaches the library; the end of
// the drive is the angle reply.
//
//   scan_timing OUTPUT.svg
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "gonioctl.h"
#include "goniosim/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

// The scan: omega 0 to 4 degrees at 1 degree a second, counting 4 readings
// of 1 s (the count runs beside the motion), the detector gate on 200 ms
// before the shutter opens and off 200 ms after the motion.
constexpr double kTimeScale = 1.0;  // simulated seconds per real second
constexpr float kOmegaTo = 4.0f;
constexpr float kSpeed = 1.0f;
constexpr int32_t kReadings = 4;
constexpr float kCountSeconds = 1.0f;
constexpr int32_t kLeadMs = 200, kTrailMs = 200;

goniosim::Simulator *g_sim = nullptr;
Clock::time_point g_t0;
int g_angle_replies = 0;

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

extern "C" void angles_came(const float *) {
    ++g_angle_replies;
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
    gc_callbacks(angles_came, nullptr, nullptr, nullptr, nullptr, sample, nullptr, nullptr,
                 nullptr);
    gcopen(&ier);
    float a[4], reported[4];
    if (ier == 0) gcreada(a, &ier);
    if (ier == 0) gcupdate(a, reported, &ier);  // the simulator's angles, confirmed
    if (ier != 0) {
        std::fprintf(stderr, "scan_timing: the simulator does not answer (%d)\n", ier);
        return 1;
    }
    gcaddflags_set_delay(&kLeadMs, &kTrailMs);
    const float target[4] = {0.0f, kOmegaTo, 0.0f, 0.0f};
    const float speeds[4] = {kSpeed, kSpeed, kSpeed, kSpeed};
    const int32_t flags = GC_FLAG_COUNT | GC_FLAG_DETECTOR_GATE | GC_FLAG_SHUTTER_OPEN |
                          GC_FLAG_SHUTTER_CLOSE;
    const double start = now_s();
    gcdrsc(target, kReadings, kCountSeconds, speeds, GC_DRIVE_MOVE, flags, &ier);
    const int replies_before = g_angle_replies;  // the drive's own angle read among them
    // As the tool waits: one record at a time until the angle reply that
    // ends the drive and every reading have come.
    std::vector<std::pair<double, int32_t>> readings;
    double ended = 0;
    while (ier == 0 && (g_angle_replies == replies_before || readings.size() < kReadings)) {
        int32_t reading = INT32_MIN;
        gcdrscwait(0, &reading, 30.0f, &ier);
        if (reading != INT32_MIN) readings.push_back({now_s() - start, reading});
        if (g_angle_replies > replies_before && ended == 0) ended = now_s() - start;
    }
    if (ier != 0) {
        std::fprintf(stderr, "scan_timing: the scan failed (%d)\n", ier);
        return 1;
    }
    sample();
    gcclose(&ier);
    std::vector<goniosim::OutputSwitch> switches;
    sim.with_model([&](goniosim::Model &m) {
        switches.assign(m.switches, m.switches + m.switch_count);
    });

    // The picture: time runs right from the drive line (0 s); one row per
    // line, omega, the readings.
    const double t_from = -0.25, t_to = std::ceil(ended + 0.3), span = t_to - t_from;
    const int left = 190, width = 620, row = 46;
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
                    std::to_string(row * 6 + 84) +
                    "\" font-family=\"sans-serif\" font-size=\"12\">\n"
                    "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
                    "<text x=\"10\" y=\"20\" font-size=\"15\">A counted omega scan, as "
                    "goniosim carries it out</text>\n"
                    "<text x=\"10\" y=\"38\">gonioctl drive 0 4 0 0 --speed 1 --gate --shutter "
                    "--count 4 --count-value 1 --lead 200 --trail 200</text>\n";
    int y = 54;
    for (const Line &l : lines) {
        bool on = false;
        std::string path = "M" + num(x(t_from)) + "," + num(y + row - 12);
        for (const auto &sw : switches) {
            const double at = sw.at - start;
            if (sw.line != l.line || at < t_from) continue;
            path += " L" + num(x(at)) + "," + num(on ? y + 8 : y + row - 12);
            on = sw.on;
            path += " L" + num(x(at)) + "," + num(on ? y + 8 : y + row - 12);
        }
        path += " L" + num(x(t_to)) + "," + num(on ? y + 8 : y + row - 12);
        s += "<text x=\"10\" y=\"" + num(y + row / 2.0) + "\">" + l.name + "</text>\n";
        s += "<path d=\"" + path + "\" fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"2\"/>\n";
        y += row;
    }
    // Omega's position, scaled into its row.
    std::string path;
    for (const Sample &p : g_samples) {
        const double t = p.t - start;
        if (t < t_from) continue;
        const double v = std::clamp(p.omega / kOmegaTo, 0.0, 1.0);
        path += (path.empty() ? "M" : " L") + num(x(t)) + "," + num(y + row - 12 - v * (row - 20));
    }
    s += "<text x=\"10\" y=\"" + num(y + row / 2.0) + "\">omega 0 to 4 degrees</text>\n";
    s += "<path d=\"" + path + "\" fill=\"none\" stroke=\"#2f8f2f\" stroke-width=\"2\"/>\n";
    y += row;
    // Each reading over the time it counted: it reaches the host as it ends.
    s += "<text x=\"10\" y=\"" + num(y + row / 2.0) + "\">readings (time counted)</text>\n";
    for (const auto &[t, value] : readings) {
        const double from = std::max(t_from, t - kCountSeconds);
        s += "<rect x=\"" + num(x(from) + 1) + "\" y=\"" + num(y + 8) + "\" width=\"" +
             num(x(t) - x(from) - 2) + "\" height=\"" + std::to_string(row - 20) +
             "\" fill=\"#f4c7c0\" stroke=\"#c0392b\"/>\n<text x=\"" + num((x(from) + x(t)) / 2) +
             "\" y=\"" + num(y + row / 2.0 + 4) + "\" text-anchor=\"middle\">" +
             std::to_string(value) + "</text>\n";
    }
    y += row;
    // The angle reply that ends the drive.
    s += "<text x=\"10\" y=\"" + num(y + row / 2.0) + "\">angle reply: drive over</text>\n";
    s += "<line x1=\"" + num(x(ended)) + "\" y1=\"" + num(y + 8) + "\" x2=\"" + num(x(ended)) +
         "\" y2=\"" + num(y + row - 12) + "\" stroke=\"black\" stroke-width=\"2\"/>\n";
    y += row;
    // The time axis, from the drive line.
    s += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + std::to_string(y) + "\" x2=\"" +
         std::to_string(left + width) + "\" y2=\"" + std::to_string(y) + "\" stroke=\"black\"/>\n";
    for (double t = 0; t <= t_to; t += 1.0)
        s += "<line x1=\"" + num(x(t)) + "\" y1=\"" + std::to_string(y) + "\" x2=\"" + num(x(t)) +
             "\" y2=\"" + std::to_string(y + 5) + "\" stroke=\"black\"/><text x=\"" + num(x(t)) +
             "\" y=\"" + std::to_string(y + 18) + "\" text-anchor=\"middle\">" + num(t) +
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
    for (const auto &[t, value] : readings) std::printf("%.3f reading %d\n", t, value);
    std::printf("%.3f drive over\n", ended);
    return 0;
}
