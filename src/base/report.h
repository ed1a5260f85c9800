// SPDX-License-Identifier: LGPL-2.1-or-later
// Three-line error reports on standard output at trace level 1 or more.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace gonioctl {

// A failed numeric read of status n (1 to 999) is reported to hosts as
// kReadFailureBase + n (read_status, base/numbers.h).
inline constexpr int32_t kReadFailureBase = 2000;

// Reports a status value: its number and the time, the label, and the
// text of its family (error_text).
void report_error(int32_t value, std::string_view label);
// Writes the text that explains a status number by its family, blank-padded.
void error_text(int32_t value, std::span<char> text);

}  // namespace gonioctl
