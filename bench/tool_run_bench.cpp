// SPDX-License-Identifier: LGPL-2.1-or-later
// What a one-command run of the tool costs: 'gonioctl angles' end to end, as
// a process, beside a one-shot C client that opens the link, reads the
// angles once and closes (oneshot_client), against the simulated controller
// in this process on a pseudo-terminal, unpaced and paced as a 9600-baud
// line. Runs alternate; medians over N runs each (default 30):
//   tool_run_bench [N]
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "goniosim/simulator.h"
#include "tool_process.h"

int main(int argc, char **argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 30;
    const std::string home = bench::private_home();
    if (home.empty()) return 1;
    std::printf("one-command run against a one-shot C client, median of %d runs each\n", n);
    for (const int rate : {0, 9600}) {
        goniosim::Options o;
        o.line_rate = rate;
        goniosim::Simulator sim(o);
        if (!sim.start()) {
            std::perror("goniosim");
            return 1;
        }
        setenv("GONIOCTL_COM1", sim.slave_path().c_str(), 1);
        std::vector<double> tool, client;
        for (int i = 0; i < n; ++i) {
            const double c = bench::timed_run({ONESHOT_CLIENT});
            const double t = bench::timed_run({GONIOCTL_TOOL, "angles"});
            if (c < 0 || t < 0) {
                std::fprintf(stderr, "a run failed\n");
                return 1;
            }
            client.push_back(c);
            tool.push_back(t);
        }
        const double mc = bench::median(client), mt = bench::median(tool);
        std::printf("%-22s one-shot client %7.1f ms   gonioctl angles %7.1f ms   ratio %.2f\n",
                    rate ? "9600 baud:" : "pseudo-terminal:", 1e3 * mc, 1e3 * mt, mt / mc);
    }
    std::filesystem::remove_all(home);
    return 0;
}
