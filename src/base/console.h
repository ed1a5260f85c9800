// SPDX-License-Identifier: LGPL-2.1-or-later
// Console lines with printer-style carriage control, unbuffered.
#pragma once

#include <cstdint>
#include <string_view>

namespace gonioctl {

// Writes one line: a "+" in the first column continues the current line,
// anything else starts at its beginning; trailing blanks are not written.
void console_line(std::string_view text);
// Writes the text as it is: 0, or -1 when standard output did not take it.
int32_t console_write(std::string_view text);

}  // namespace gonioctl
