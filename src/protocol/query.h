// SPDX-License-Identifier: LGPL-2.1-or-later
// A query: one request and its one reply record.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace gonioctl {

// Seconds a query waits for its reply.
inline constexpr float kQueryTimeout = 15.0f;

// Flushes the input, sends the command text through the splitter and
// receives one record (the reply is blank-filled first) with a 15-second
// time-out. The caller has taken every reply still owed first.
int32_t query(std::string_view command, std::span<char> reply);

}  // namespace gonioctl
