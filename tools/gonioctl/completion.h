// SPDX-License-Identifier: LGPL-2.1-or-later
// Bash completion of the tool, written from its own command line parser:
// a registered command completes with no further work (its name, its
// options and the values its checks list).
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace gonioctl::cli {

// Whether the option takes a value in the next word ("--port 2"): it is no
// flag.
bool takes_value(const CLI::Option &opt);

// What a value of an option or positional argument may be.
struct ValueWords {
    std::vector<std::string> words;  // the values its first listing check lists
    bool files = false;              // a file name may be one too
};
// The values the option's checks list (by the check's name: whole numbers
// of a short range, the circle names, device examples and file names). No
// words when any text or number goes.
ValueWords value_words(CLI::Option &opt);

// A command's actions ("get set" of limits).
std::vector<std::string> actions(CLI::App &command);

// The bash completion script of the tool whose parser is app: what fits
// where the cursor is (see the script's head).
std::string bash_completion(CLI::App &app);

}  // namespace gonioctl::cli
