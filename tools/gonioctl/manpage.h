// SPDX-License-Identifier: LGPL-2.1-or-later
// The manual page gonioctl(1), written from the tool's own command line
// parser and the commands' registrations (like the completion), so that it
// documents every command, action and option as they are: their units and
// defaults, examples, JSON members and the exit statuses.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace gonioctl::cli {

// The page in roff (man macros).
std::string man_page(CLI::App &app);

// The exit statuses, as the page and the help list them.
struct ExitStatusDoc {
    const char *code;
    const char *text;
};
const std::vector<ExitStatusDoc> &exit_statuses();

}  // namespace gonioctl::cli
