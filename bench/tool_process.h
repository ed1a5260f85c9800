// SPDX-License-Identifier: LGPL-2.1-or-later
// Pieces the tool's benchmarks share: the gonioctl tool and other programs
// run as processes of their own, timed, with a configuration and records
// folder of the benchmark's own.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_line.h"

extern char **environ;

namespace bench {

inline double now() {
    return clock_s(CLOCK_MONOTONIC);
}

// Starts argv with its output thrown away; -1 when it could not.
inline pid_t spawn(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Its exit status (128 + N after signal N).
inline int finish(pid_t pid) {
    int st = 0;
    if (pid <= 0 || waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Seconds a run of argv takes, start to end; negative when it failed.
inline double timed_run(const std::vector<std::string> &argv) {
    const double t0 = now();
    const int status = finish(spawn(argv));
    return status == 0 ? now() - t0 : -1.0;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A configuration file (none) and a records folder of the benchmark's own.
inline std::string private_home() {
    char dir[] = "/tmp/gonioctl-bench-XXXXXX";
    if (!mkdtemp(dir)) return {};
    const std::string home = dir;
    setenv("GONIOCTL_CONFIG", (home + "/instrument.toml").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    return home;
}

}  // namespace bench
