// SPDX-License-Identifier: LGPL-2.1-or-later
// The instrument configuration file: what the instrument keeps between runs
// (the limits, the goniometer type, the stage, the device, default speeds).
//
// TOML, read with toml++. The system file (/etc/gonioctl/instrument.toml)
// lies beneath the user's file (GONIOCTL_CONFIG, else
// $XDG_CONFIG_HOME/gonioctl/instrument.toml, else
// ~/.config/gonioctl/instrument.toml), key by key; a file named with
// --config takes the user file's place. The library tells where they are
// (gcx_config_path); the tool reads and writes them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace gonioctl::cli {

// Where a configured value was found.
struct Origin {
    std::string file;  // empty: not from a file
    int line = 0;      // 0: unknown
    std::string text() const;  // "FILE:LINE"
};

template <class T>
struct Setting {
    std::optional<T> value;
    Origin origin;
};

using Pair = std::array<double, 2>;

// The limit pairs in the library's order, and their keys.
inline constexpr const char *kLimitKeys[5] = {"two_theta", "omega", "phi", "chi", "coupled"};
// The speeds: the four circles, then the homing speed.
inline constexpr const char *kSpeedKeys[5] = {"two_theta", "omega", "phi", "chi", "homing"};

struct Config {
    std::string system_file, user_file;  // the files looked at
    bool user_file_named = false;        // the user's file came from --config
    bool system_found = false, user_found = false;

    Setting<int> port;
    Setting<std::string> device;
    Setting<int> type;
    Setting<bool> stage;
    Setting<Pair> limits[5];
    Setting<double> speeds[5];

    // The file that 'limits set' writes: the user's (or the named) file.
    const std::string &file_in_force() const { return user_file; }
};

// A malformed file: what is wrong, where.
struct ConfigError {
    std::string file;
    int line = 0;
    std::string key;  // "limits.omega"; empty for a syntax error
    std::string text;
    std::string message() const;  // "FILE:LINE: KEY: TEXT"
};

// Reads the system file and the user's (or the named) file over it. A system
// or user's file that does not exist is no error; a file named on the
// command line must exist. False with the error for a malformed one.
bool load_config(const std::string &named_file, Config &config, ConfigError &error);

// Writes the limit pairs given (index into kLimitKeys, pair) into the file
// (through its symbolic links: into the file they name, written: that file),
// creating it (and its folder) when needed, keeping everything else in it as
// it was (comments included). Locked against other changes from the read to
// the write. False with a reason.
bool write_limits(const std::string &file, const std::vector<std::pair<int, Pair>> &pairs,
                  std::string &why, std::string *written = nullptr);

// A number as the file writes it ("57.5", "-110.0").
std::string toml_number(double value);

}  // namespace gonioctl::cli
