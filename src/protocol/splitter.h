// SPDX-License-Identifier: LGPL-2.1-or-later
// The command splitter: a text of several controller commands goes out as
// one command line per command.
#pragma once

#include <cstdint>
#include <string_view>

namespace gonioctl {

// Sends each command of the text as a line of its own, with a CR added
// where it has none; stops at the first line that fails (its status).
int32_t send_commands(std::string_view text);

}  // namespace gonioctl
