// SPDX-License-Identifier: LGPL-2.1-or-later
// How fast 'gonioctl stop' stops the motion, at real speed against the
// simulated controller in this process:
//  1. a drive in another run holds the port: stop asks that run, which
//     resets the controller;
//  2. a move left running (drive --no-wait), nobody holding the port: stop
//     opens it and resets the controller itself.
// For each, over N rounds (default 10), the median and largest time from the
// start of the stop to the moment the controller's circles stand still, and
// to the end of the stop run:
//   stop_bench [N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "goniosim/simulator.h"
#include "tool_process.h"

namespace {

bool moving(goniosim::Simulator &sim) {
    bool any = false;
    sim.with_model([&](goniosim::Model &m) {
        for (int a = 1; a <= 5; ++a) any = any || m.axes[a].moving;
    });
    return any;
}

// Waits (looking every 0.1 ms) until the circles move or stand, at most
// seconds; the moment it saw it.
double until_moving(goniosim::Simulator &sim, bool want, double seconds) {
    const double end = bench::now() + seconds;
    while (moving(sim) != want) {
        if (bench::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return bench::now();
}

void report(const char *what, const std::vector<double> &still, const std::vector<double> &done) {
    std::printf("%-44s circles still after %6.1f ms (max %6.1f), stop run ends after %6.1f ms\n",
                what, 1e3 * bench::median(still), 1e3 * *std::max_element(still.begin(), still.end()),
                1e3 * bench::median(done));
}

}  // namespace

int main(int argc, char **argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::string home = bench::private_home();
    goniosim::Options o;
    o.time_scale = 1.0;
    goniosim::Simulator sim(o);
    if (home.empty() || !sim.start()) {
        std::perror("goniosim");
        return 1;
    }
    setenv("GONIOCTL_COM1", sim.slave_path().c_str(), 1);
    const std::string tool = GONIOCTL_TOOL;
    std::printf("gonioctl stop, %d rounds each, phi moving at 5 deg/s\n", n);
    for (const bool holder : {true, false}) {
        std::vector<double> still, done;
        for (int i = 0; i < n; ++i) {
            if (bench::timed_run({tool, "update", "10", "10", "0", "0"}) < 0) return 1;
            std::vector<std::string> drive = {tool, "drive", "10", "10", "150", "0", "--speed", "5"};
            if (!holder) drive.push_back("--no-wait");
            const pid_t d = bench::spawn(drive);
            if (until_moving(sim, true, 10) < 0) {
                std::fprintf(stderr, "the drive did not start\n");
                return 1;
            }
            // A drive run is ready to serve once it waits for the move; a
            // --no-wait run has left.
            if (holder) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            else bench::finish(d);
            const double t0 = bench::now();
            const pid_t s = bench::spawn({tool, "stop"});
            const double t_still = until_moving(sim, false, 30);
            const int status = bench::finish(s);
            const double t_done = bench::now();
            if (holder) bench::finish(d);
            if (t_still < 0 || status != 0) {
                std::fprintf(stderr, "the stop failed (status %d)\n", status);
                return 1;
            }
            still.push_back(t_still - t0);
            done.push_back(t_done - t0);
        }
        report(holder ? "a drive of another run holds the port:" : "nobody holds the port (--no-wait):",
               still, done);
    }
    std::filesystem::remove_all(home);
    return 0;
}
