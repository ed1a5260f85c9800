// SPDX-License-Identifier: LGPL-2.1-or-later
// A query: one request and its one reply record.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/owed.h"
#include "protocol/exchange.h"

namespace gonioctl {

// Flushes the input, sends the command text through the splitter and
// receives its one reply record of form f (the reply is blank-filled first)
// within the query time-out of the controller's being free. The caller has
// taken every reply still expected first.
int32_t query(std::string_view command, std::span<char> reply, ReplyForm f);

}  // namespace gonioctl
