// SPDX-License-Identifier: LGPL-2.1-or-later
// A query: one request and its one reply record.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/owed.h"

namespace gonioctl {

// Seconds a query waits for its reply.
inline constexpr float kQueryTimeout = 15.0f;

// Flushes the input, sends the command text through the splitter and
// receives its one reply record of form f (the reply is blank-filled first)
// within the query time-out of the controller's being free. The caller has
// taken every reply still expected first.
int32_t query(std::string_view command, std::span<char> reply, ReplyForm f);

}  // namespace gonioctl
