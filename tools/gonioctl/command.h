// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool's commands. Each command file registers its own commands with a
// static Registration: its name, its one-line summary, how it uses the link,
// and a definition that adds its arguments and options to the command line
// parser and returns what runs it. Adding a command is one registration.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "session.h"

namespace gonioctl::cli {

using Runner = std::function<bool(Session &)>;

enum class Link {
    None,     // offline: runs without a controller
    Open,     // the link is opened, and a controller found answering, first
    OwnOpen,  // opens the link itself (stop: without waiting on a busy controller)
};

struct Command {
    const char *name;
    const char *group;  // heading in the help
    const char *summary;
    Link link = Link::Open;
    bool sim_only = false;  // runs alone, against the embedded simulator (demo)
    // Adds the command's arguments and options to its parser; returns what
    // runs it with the values parsed.
    std::function<Runner(CLI::App &)> define;
};

struct Registration {
    explicit Registration(Command c);
};

// Every registered command, in the order of the help: by group, then name.
const std::vector<Command> &commands();
const Command *find_command(std::string_view name);
// The registered name closest to word (fewest single-letter edits).
std::string nearest_command(std::string_view word);

// The options that come before the first command.
void add_global_options(CLI::App &app, Globals &g);

// ---- shared argument checks ----

// A finite number ("nan" and "inf" would reach the controller as fields of
// asterisks, or mean nothing).
const CLI::Validator &finite();
// A finite number above 0.
const CLI::Validator &positive();
// A circle: 1 to 4, or its name (2theta, omega, phi, chi).
const CLI::Validator &circle();

// Names of the checks above whose values the completion offers.
inline constexpr const char *kCircleCheck = "circle";
inline constexpr const char *kDeviceCheck = "device";  // of --device

struct AngleSet {
    float v[4] = {0, 0, 0, 0};
};
// The four angles 2THETA OMEGA PHI CHI as required positional arguments.
void add_angles(CLI::App &sub, AngleSet &a);

}  // namespace gonioctl::cli
