// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers for the fixed-length, blank-padded texts of the command language.
// A text may end early at a NUL; its blanks at the end are padding. Positions
// count from 0, and npos means "none".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "gonioctl.h"

namespace gonioctl {

inline constexpr std::size_t npos = std::string_view::npos;

// The whole of a fixed buffer as a text, blanks and NULs included.
inline std::string_view as_text(std::span<const char> buffer) {
    return {buffer.data(), buffer.size()};
}

// The significant part of a text: up to its first NUL, else up to its last
// non-blank.
std::string_view significant(std::string_view text);
// Its length.
inline std::size_t trimmed_length(std::string_view text) {
    return significant(text).size();
}
// Position of the first character of the significant part that is in the
// set. An all-blank text still has its first position examined, so that a
// search for a blank finds one.
std::size_t find_in_set(std::string_view text, std::string_view set);
// Position of the first character of the significant part not in the set.
std::size_t skip_set(std::string_view text, std::string_view set);
// Upper-case code of a to z; every other code unchanged.
int to_upper(int code);
// Case-insensitive comparison of the first min(a, b, n) characters: -1, 0, +1.
int compare_nocase(std::string_view a, std::string_view b, std::size_t n);
// Removes leading blanks and tabs in place, blank-filling the rest.
void left_justify(std::span<char> text);
// Appends the source after the significant part of the destination, cut at
// its end, and blank-fills the rest.
void append_command(std::string_view source, std::span<char> destination);
// Fills the text with blanks.
void blank_fill(std::span<char> text);
// Copies a source into a blank-padded field, cut to fit.
void set_text(std::span<char> field, std::string_view source);
// Copies a source into a C text: NUL-terminated, cut to fit (nothing written
// into an empty one). Returns the length of the whole source, so that a
// caller can tell a text that was cut (as snprintf).
int32_t put_c_text(std::string_view source, std::span<char> text);

}  // namespace gonioctl
