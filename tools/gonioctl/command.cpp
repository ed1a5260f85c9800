// SPDX-License-Identifier: LGPL-2.1-or-later
#include "command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gonioctl.h"

namespace gonioctl::cli {

namespace {

// Groups in the order the help lists them.
constexpr const char *kGroupOrder[] = {"Angles and limits",       "Motion",     "Peripherals",
                                       "Detector-distance stage", "Controller", "Offline"};

int group_rank(const char *group) {
    for (size_t i = 0; i < std::size(kGroupOrder); ++i)
        if (std::string_view(kGroupOrder[i]) == group) return static_cast<int>(i);
    return static_cast<int>(std::size(kGroupOrder));
}

std::vector<Command> &registry() {
    static std::vector<Command> all;
    return all;
}

size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1])});
            diag = up;
        }
    }
    return row[b.size()];
}

double number(const std::string &text, bool &ok) {
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    ok = end != text.c_str() && *end == '\0';
    return v;
}

}  // namespace

Registration::Registration(Command c) {
    auto &all = registry();
    all.push_back(std::move(c));
    std::stable_sort(all.begin(), all.end(), [](const Command &a, const Command &b) {
        const int ra = group_rank(a.group), rb = group_rank(b.group);
        return ra != rb ? ra < rb : std::string_view(a.name) < b.name;
    });
}

const std::vector<Command> &commands() {
    return registry();
}

const Command *find_command(std::string_view name) {
    for (const Command &c : registry())
        if (name == c.name) return &c;
    return nullptr;
}

std::string nearest_command(std::string_view word) {
    std::string best;
    size_t best_d = SIZE_MAX;
    for (const Command &c : registry()) {
        const size_t d = edit_distance(word, c.name);
        if (d < best_d) {
            best_d = d;
            best = c.name;
        }
    }
    return best;
}

const CLI::Validator &finite() {
    static const CLI::Validator v(
        [](std::string &text) -> std::string {
            bool ok = false;
            const double x = number(text, ok);
            if (!ok) return {};  // the conversion itself reports it
            return std::isfinite(x) ? std::string() : "must be a finite number";
        },
        "NUMBER");
    return v;
}

const CLI::Validator &positive() {
    static const CLI::Validator v(
        [](std::string &text) -> std::string {
            bool ok = false;
            const double x = number(text, ok);
            if (!ok) return {};
            return std::isfinite(x) && x > 0.0 ? std::string() : "must be a number above 0";
        },
        "POSITIVE");
    return v;
}

const CLI::Validator &circle() {
    static const CLI::Validator v(
        [](std::string &text) -> std::string {
            for (int c = GC_CIRCLE_2THETA; c <= GC_CIRCLE_CHI; ++c) {
                const std::string number = std::to_string(c);
                if (text == circle_name(c) || text == number) {
                    text = number;
                    return {};
                }
            }
            return "must be a circle: 1 or 2theta, 2 or omega, 3 or phi, 4 or chi";
        },
        "CIRCLE", kCircleCheck);
    return v;
}

void add_global_options(CLI::App &app, Globals &g) {
    app.add_option("--port", g.port, "serial port COM1 to COM4 (default 1)")
        ->check(CLI::Range(1, 4));
    auto *dev = app.add_option("--device", g.device,
                               "device of that port: a path such as /dev/ttyUSB0, or "
                               "socket://HOST:PORT or rfc2217://HOST:PORT (sets GONIOCTL_COMn; "
                               "default: GONIOCTL_COMn, else /dev/ttyS0 to /dev/ttyS3)")
                    ->check(CLI::Validator(
                        [](std::string &text) -> std::string {
                            // A blank value would quietly mean the default port.
                            return text.find_first_not_of(" \t") == std::string::npos
                                       ? "must name a device"
                                       : std::string();
                        },
                        "DEVICE", kDeviceCheck));
    app.add_option("--type", g.type, "goniometer type 2, 3 or 4 (default 3)")
        ->check(CLI::IsMember({2, 3, 4}));
    app.add_option("--trace", g.trace,
                   "library trace level 0 to 9 on standard output (default 0, or "
                   "KORU_DBGLEVEL; 3: every command line sent)")
        ->check(CLI::Range(0, 9));
    app.add_flag("--sim", g.sim, "run against an embedded simulated controller")->excludes(dev);
    app.add_option("--time-scale", g.time_scale,
                   "with --sim: simulated seconds of motion per real second (default 5; "
                   "0: every move at once)")
        ->check(CLI::NonNegativeNumber & finite());
    app.add_flag("--stage", g.stage, "declare a motorized detector-distance stage (VESK_STAGE)");
    app.add_flag("--json", g.json, "one JSON object per command on standard output");
}

void add_angles(CLI::App &sub, AngleSet &a) {
    for (int i = 0; i < 4; ++i) {
        const char *name = circle_name(GC_CIRCLE_2THETA + i);
        sub.add_option(name, a.v[i], std::string(name) + " in degrees")
            ->required()
            ->check(finite());
    }
}

}  // namespace gonioctl::cli
