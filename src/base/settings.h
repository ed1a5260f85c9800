// SPDX-License-Identifier: LGPL-2.1-or-later
// Settings from the process environment, read by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace gonioctl {

// The value of a setting: a name with a '$' is also looked up with '_' in
// its place, and a value that is itself the name of a variable is followed,
// at most 16 times. Returns 0 when found (the value, cut to the field, in
// value), -1 when not (value then holds the name).
int32_t translate_setting(std::string_view name, std::span<char> value);
// One lookup with the "_" fallback; the value is blank when nothing was found.
void lookup_setting(std::string_view name, std::span<char> value);
// Reads one variable into a NUL-terminated copy of at most result.size() - 1
// characters: 0, or -1 when it does not exist.
int32_t read_environment(const char *name, std::span<char> result);
// Reads an unsigned integer in the radix from the text, left-justified and
// upper-cased first (32 characters at most). Returns npos when every
// character was a digit of the radix, else the position of the rightmost
// one that was not (value then holds the digits to its right).
std::size_t read_radix(std::string_view text, int32_t radix, int32_t &value);
// Upper-cases the significant part of a text in place.
void upper_case(std::span<char> text);

// The path of the instrument configuration file, NUL-terminated in path:
// which is GCX_CONFIG_SYSTEM (the system-wide file) or GCX_CONFIG_USER (the
// file GONIOCTL_CONFIG names, else the user's file under XDG_CONFIG_HOME or
// HOME; "" when neither is known). Returns the length of the whole path, or
// -1 for another which.
int32_t config_path(int32_t which, std::span<char> path);

}  // namespace gonioctl
