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
// The values the option's checks list: the members of a CLI::IsMember set,
// the numbers of a CLI::Range of at most ten integers, the circle names of
// circle(), examples of a device (and file names). No words when any text
// or number goes.
ValueWords value_words(CLI::Option &opt);

// A command's actions: the words its positional arguments may be
// ("get set" of limits).
std::vector<std::string> actions(CLI::App &command);

// The bash completion script of the tool whose parser is app: the global
// options, the commands (several may follow each other, none after one that
// runs alone), each command's actions and options, and the values of the
// options that take one.
std::string bash_completion(CLI::App &app);

}  // namespace gonioctl::cli
