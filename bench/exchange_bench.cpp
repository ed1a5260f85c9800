// SPDX-License-Identifier: LGPL-2.1-or-later
// Angle exchanges and idle waits through the entry points, on whatever
// GONIOCTL_COM1 names (a terminal device, socket://, rfc2217://), against a
// controller that runs elsewhere (goniosim, or goniosim behind ser2net).
// bench/exchange.sh runs it and prints the figures.
//
//   exchange_bench exchanges N       N gcreada calls: CPU per exchange, and
//                                    the time of each call, p50 and p99
//   exchange_bench idle S [callback] gcdrscwait waiting S seconds on a
//                                    controller that sends nothing: CPU/wall,
//                                    with or without an interrupt callback
//
// Each mode prints one line of "name value" pairs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_line.h"
#include "gonioctl.h"

namespace {

using bench::clock_s;

int32_t no_interrupt() {
    return 0;
}

bool open_link() {
    int32_t ier = 0;
    gcsetport(1, &ier);
    gcopen(&ier);
    if (ier != 0) {
        std::fprintf(stderr, "gcopen: ier %d\n", ier);
        return false;
    }
    return true;
}

int exchanges(long n) {
    std::vector<double> took;
    took.reserve(static_cast<size_t>(n));
    float angles[4];
    int32_t ier = 0;
    long failed = 0;
    const double cpu0 = clock_s(CLOCK_PROCESS_CPUTIME_ID);
    for (long i = 0; i < n; ++i) {
        const double t0 = clock_s(CLOCK_MONOTONIC);
        gcreada(angles, &ier);
        took.push_back((clock_s(CLOCK_MONOTONIC) - t0) * 1e6);
        if (ier != 0) ++failed;
    }
    const double cpu = clock_s(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    std::sort(took.begin(), took.end());
    auto pct = [&](double p) { return took[static_cast<size_t>(p * (took.size() - 1))]; };
    std::printf("exchanges %ld failed %ld cpu_us_per_exchange %.2f p50_us %.1f p99_us %.1f max_us %.1f\n",
                n, failed, cpu * 1e6 / static_cast<double>(n), pct(0.50), pct(0.99), took.back());
    return failed == 0 ? 0 : 1;
}

int idle(float seconds, bool callback) {
    if (callback) {
        gc_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, no_interrupt, nullptr, nullptr,
                     nullptr);
    }
    int32_t reading = 0, ier = 0;
    const double w0 = clock_s(CLOCK_MONOTONIC), c0 = clock_s(CLOCK_PROCESS_CPUTIME_ID);
    gcdrscwait(0, &reading, seconds, &ier);
    const double wall = clock_s(CLOCK_MONOTONIC) - w0;
    const double cpu = clock_s(CLOCK_PROCESS_CPUTIME_ID) - c0;
    std::printf("idle_callback %d ier %d wall_s %.3f cpu_s %.5f cpu_per_wall %.5f\n",
                callback ? 1 : 0, ier, wall, cpu, cpu / wall);
    return ier == GC_ERR_TIMEOUT ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && std::strcmp(argv[1], "exchanges") == 0) {
        if (!open_link()) return 1;
        const int rc = exchanges(std::atol(argv[2]));
        int32_t ier = 0;
        gcclose(&ier);
        return rc;
    }
    if (argc >= 3 && std::strcmp(argv[1], "idle") == 0) {
        if (!open_link()) return 1;
        const int rc = idle(static_cast<float>(std::atof(argv[2])),
                            argc >= 4 && std::strcmp(argv[3], "callback") == 0);
        int32_t ier = 0;
        gcclose(&ier);
        return rc;
    }
    std::fprintf(stderr, "usage: exchange_bench exchanges N | idle SECONDS [callback]\n");
    return 2;
}
