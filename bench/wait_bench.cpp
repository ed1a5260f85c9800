// SPDX-License-Identifier: LGPL-2.1-or-later
// Figures of the entry points that wait on the controller, over a
// pseudo-terminal whose far side plays the controller:
//  1. CPU time over wall time while gcdrscwait waits 2 s for a controller
//     that sends nothing (a busy poll would give 1.0);
//  2. latency of gcreada, from the controller writing the last byte of its
//     angle reply to gcreada returning, p50 and p99 over 1,000 reads;
//  3. CPU time over wall time while gcwait_anykey waits 2 s on host
//     callbacks that answer at once, and the time from the host's answer
//     changing to gcwait_anykey returning, over 200 waits.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "base/session.h"
#include "bench_line.h"
#include "gonioctl.h"
#include "transport/port.h"

namespace {

std::atomic<double> g_last_byte_written{0.0};
std::atomic<bool> g_answer{false};
std::atomic<bool> g_stop{false};

// The host's key state for gcwait_anykey: idle_cb answers -1 once a key
// has been pressed; interrupt_cb never interrupts.
std::atomic<bool> g_key{false};
int32_t idle_answer() {
    return g_key ? -1 : 0;
}
int32_t no_interrupt() {
    return 0;
}

// Answers every command line with an angle reply while g_answer is set; the
// CR goes out on its own after a short pause, so that gcreada is already
// waiting when it arrives.
void controller(int master) {
    const char body[] = "   10.000   20.000   30.000   40.000     0     0";
    while (!g_stop) {
        pollfd pfd{master, POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0) continue;
        char c = 0;
        if (read(master, &c, 1) != 1) continue;
        if (c != '\r' || !g_answer) continue;
        if (write(master, body, sizeof(body) - 1) < 0) return;
        timespec pause{0, 300000};
        nanosleep(&pause, nullptr);
        g_last_byte_written = bench::clock_s(CLOCK_MONOTONIC);
        if (write(master, "\r", 1) != 1) return;
    }
}

}  // namespace

int main() {
    int master = -1, slave = -1;
    if (!bench::open_port_on_pty(master, slave)) return 1;
    std::thread peer(controller, master);

    // 1. The idle wait, after a short one that loads the time zone and reads
    // the trace level.
    int32_t reading = 0, ier = 0;
    gcdrscwait(0, &reading, 0.05f, &ier);
    const double w0 = bench::clock_s(CLOCK_MONOTONIC),
                 c0 = bench::clock_s(CLOCK_PROCESS_CPUTIME_ID);
    gcdrscwait(0, &reading, 2.0f, &ier);
    const double wall = bench::clock_s(CLOCK_MONOTONIC) - w0;
    const double cpu = bench::clock_s(CLOCK_PROCESS_CPUTIME_ID) - c0;
    std::printf(
        "gcdrscwait idle wait: %s, wall %.3f s, cpu %.4f s, cpu/wall %.5f (target <= 0.002 "
        "without an interrupt callback)\n",
        ier == gonioctl::error_value(10) ? "time-out" : "unexpected status", wall, cpu, cpu / wall);

    // 2. Angle read latency.
    g_answer = true;
    constexpr int kReads = 1000;
    std::vector<double> lat;
    lat.reserve(kReads);
    int failures = 0;
    float angles[4];
    for (int i = 0; i < kReads; ++i) {
        gcreada(angles, &ier);
        const double done = bench::clock_s(CLOCK_MONOTONIC);
        if (ier != 0 || angles[3] != 40.0f) {
            ++failures;
            continue;
        }
        lat.push_back((done - g_last_byte_written.load()) * 1e6);
    }
    g_stop = true;
    peer.join();
    if (!bench::print_latency("gcreada latency", "read", lat, failures)) return 1;

    gcclose(&ier);
    close(master);
    close(slave);

    // 3. gcwait_anykey: its cost while the callbacks answer "go on" ...
    gc_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, no_interrupt, idle_answer, nullptr,
                 nullptr);
    g_key = false;
    std::thread presser([] {
        timespec two_s{2, 0};
        nanosleep(&two_s, nullptr);
        g_key = true;
    });
    const double kw0 = bench::clock_s(CLOCK_MONOTONIC),
                 kc0 = bench::clock_s(CLOCK_PROCESS_CPUTIME_ID);
    gcwait_anykey();
    const double kwall = bench::clock_s(CLOCK_MONOTONIC) - kw0;
    const double kcpu = bench::clock_s(CLOCK_PROCESS_CPUTIME_ID) - kc0;
    presser.join();
    std::printf("gcwait_anykey wait: wall %.3f s, cpu %.4f s, cpu/wall %.5f (target <= 0.05)\n",
                kwall, kcpu, kcpu / kwall);

    // ... and how soon it ends once the host's answer changes.
    constexpr int kKeys = 200;
    std::vector<double> key_lat;
    key_lat.reserve(kKeys);
    std::atomic<double> pressed_at{0.0};
    for (int i = 0; i < kKeys; ++i) {
        g_key = false;
        std::thread press([&pressed_at] {
            timespec pause{0, 3000000};
            nanosleep(&pause, nullptr);
            pressed_at = bench::clock_s(CLOCK_MONOTONIC);
            g_key = true;
        });
        gcwait_anykey();
        const double done = bench::clock_s(CLOCK_MONOTONIC);
        press.join();
        key_lat.push_back((done - pressed_at.load()) * 1e6);
    }
    std::sort(key_lat.begin(), key_lat.end());
    std::printf(
        "gcwait_anykey end after the host's answer, over %d waits: p50 %.1f us, p99 %.1f us, "
        "max %.1f us (target p99 < 5000 us)\n",
        kKeys, key_lat[kKeys / 2], key_lat[(kKeys - 1) * 99 / 100], key_lat.back());
    return 0;
}
