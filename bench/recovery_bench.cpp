// SPDX-License-Identifier: LGPL-2.1-or-later
// What one failure costs, against the simulated controller:
//  1. gcopen of a free controller, p50 and p99 over 30 opens, on a
//     pseudo-terminal and on a line paced at 9600 baud (the probe, its
//     answer and the two opening commands: nothing more);
//  2. a request the controller drops (gcreadref, its reply time-out cut to
//     0.2 s): how long the next gcreada takes, p50 and max over 10 rounds
//     (a marker settles the line, then its own exchange);
//  3. gcreada with nothing owed, p50 and p99 over 200 exchanges, beside it.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/session.h"
#include "bench_line.h"
#include "gonioctl.h"
#include "goniosim/simulator.h"

namespace {

double now() {
    return bench::clock_s(CLOCK_MONOTONIC);
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main() {
    goniosim::Simulator sim;
    if (!sim.start()) {
        std::perror("goniosim");
        return 1;
    }
    int32_t ier = 0;
    gcx_set_device(1, sim.slave_path().c_str(), &ier);
    gcsetport(1, &ier);

    // gcopen over and over on one controller; the link is left open.
    auto measure_opens = [&](const char *what) {
        std::vector<double> opens;
        for (int i = 0; i < 30; ++i) {
            if (i > 0) gcclose(&ier);
            const double t0 = now();
            gcopen(&ier);
            opens.push_back(now() - t0);
            if (ier != 0) std::fprintf(stderr, "open failed: %d\n", ier);
        }
        std::printf("gcopen%s: p50 %.1f ms, p99 %.1f ms\n", what, 1e3 * percentile(opens, 0.5),
                    1e3 * percentile(opens, 0.99));
    };
    // Opens of the paced line first: its controller is then left alone.
    {
        goniosim::Options paced;
        paced.line_rate = 9600;
        goniosim::Simulator slow(paced);
        if (!slow.start()) {
            std::perror("goniosim");
            return 1;
        }
        gcx_set_device(1, slow.slave_path().c_str(), &ier);
        measure_opens(" at 9600 baud");
        gcclose(&ier);
    }
    gcx_set_device(1, sim.slave_path().c_str(), &ier);
    measure_opens("");

    float angles[4];
    std::vector<double> reads;
    for (int i = 0; i < 200; ++i) {
        const double t0 = now();
        gcreada(angles, &ier);
        reads.push_back(now() - t0);
    }
    std::printf("gcreada, nothing owed: p50 %.2f ms, p99 %.2f ms\n", 1e3 * percentile(reads, 0.5),
                1e3 * percentile(reads, 0.99));

    std::vector<double> after_drop;
    for (int i = 0; i < 10; ++i) {
        gonioctl::g_hooks.timeout_scale = 0.04f;  // the reference read's 5 s become 0.2 s
        sim.set_fault(goniosim::Fault::Silence);
        int32_t first = 0, second = 0;
        gcreadref(&first, &second, &ier);
        sim.wait_idle();
        sim.set_fault(goniosim::Fault::None);
        gonioctl::g_hooks.timeout_scale = 1.0f;
        const double t0 = now();
        gcreada(angles, &ier);
        after_drop.push_back(now() - t0);
        if (ier != 0) std::fprintf(stderr, "gcreada after a dropped request: %d\n", ier);
    }
    std::printf("gcreada after a dropped request: p50 %.0f ms, max %.0f ms\n",
                1e3 * percentile(after_drop, 0.5), 1e3 * percentile(after_drop, 1.0));
    gcclose(&ier);
    return 0;
}
