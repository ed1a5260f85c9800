// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool's commands. Each command file registers its own commands with a
// static Registration: its name, its one-line summary, how it uses the link,
// examples and the JSON members it writes, and a definition that adds its
// actions, arguments and options to the command line parser and returns
// what runs it. Adding a command is one registration: the help, the manual
// page and the bash completion follow from it.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session.h"

namespace gonioctl::cli {

using Runner = std::function<bool(Session &)>;

enum class Link {
    None,     // offline: runs without a controller
    Open,     // the link is opened, and a controller found answering, first
    OwnOpen,  // opens the link itself when it needs it
};

struct Example {
    const char *line;  // the words after "gonioctl"
    const char *what;  // what it does
};

struct Command {
    const char *name;
    const char *group;  // heading in the help
    const char *summary;
    Link link = Link::Open;
    bool alone = false;     // runs alone (demo, watch)
    bool sim_only = false;  // runs against the embedded simulator (demo)
    // Adds the command's actions, arguments and options to its parser;
    // returns what runs it with the values parsed.
    std::function<Runner(CLI::App &)> define;
    std::vector<Example> examples = {};
    // The members of its JSON document, one "name: meaning" per entry.
    std::vector<const char *> json = {};
    bool reads_config = true;  // false: runs without the configuration (error)
    // It moves the circles (or counts): whenever it is interrupted, the
    // controller is reset, so that nothing it started goes on.
    bool moves = false;
};

struct Registration {
    explicit Registration(Command c);
};

// Every registered command, in the order of the help: by group, then name.
const std::vector<Command> &commands();
const Command *find_command(std::string_view name);
// The registered name closest to word (fewest single-letter edits).
std::string nearest_command(std::string_view word);
// The candidate closest to word, or "" when none is near enough to suggest.
std::string nearest(std::string_view word, const std::vector<std::string> &candidates);
size_t edit_distance(std::string_view a, std::string_view b);

// The options that come before the first command.
void add_global_options(CLI::App &app, Globals &g);

// The help without parser words: each option with its value's name, its
// text (which says its unit and default), nothing else.
std::shared_ptr<CLI::FormatterBase> plain_formatter();

// ---- values and their checks ----
// Every check is one plain sentence; the rules of what the controller can
// be sent are the library's (gcx_check_value), not copies here.

// A number in unit ("degrees", "kV", "ms"): a word such as "50kV" is told
// to give the number alone; the library's rule of the field it fills
// (GCX_VALUE_..., 0: any finite number) decides the rest.
CLI::Validator number_in(const char *unit, int32_t value_kind = 0);
// A whole number from low to high (ports, types, trace levels, flags).
CLI::Validator whole(long low, long high);
// A circle: 1 to 4, or its name (2theta, omega, phi, chi).
const CLI::Validator &circle();

// Names of checks whose values the completion offers: "words:A B C" lists
// them, "circle" the circle names, "device" device examples and files.
inline constexpr const char *kWordsCheck = "words:";
inline constexpr const char *kCircleCheck = "circle";
inline constexpr const char *kDeviceCheck = "device";
inline constexpr const char *kFileCheck = "file";

// --speed: one speed for every circle, or four (degrees per second).
CLI::Option *add_speed_option(CLI::App &sub, std::vector<float> &speeds);
// Throws CLI::ValidationError unless speeds is empty, one speed that the
// library's rule takes, or four (a circle that stays may have 0).
void check_speeds(const std::vector<float> &speeds);

// The name shown for an option's value in the help ("DEGREES").
CLI::Option *value_name(CLI::Option *opt, const std::string &name);

struct AngleSet {
    float v[4] = {0, 0, 0, 0};
};
// The four angles 2THETA OMEGA PHI CHI as required positional arguments.
void add_angles(CLI::App &sub, AngleSet &a);

// The action of a command that has actions ("get" of "limits get"): the
// name of the sub-command parsed, "" when none.
std::string chosen_action(const CLI::App &command);
// Adds an action of a command.
CLI::App *add_action(CLI::App &command, const std::string &name, const std::string &summary);

}  // namespace gonioctl::cli
