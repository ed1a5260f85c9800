// SPDX-License-Identifier: LGPL-2.1-or-later
// A query: flush, send, receive one record.
#include "protocol/query.h"

#include "base/session.h"
#include "base/text.h"
#include "protocol/exchange.h"
#include "protocol/line.h"

namespace gonioctl {

int32_t query(std::string_view command, std::span<char> reply, ReplyForm f) {
    blank_fill(reply);
    if (!link_open()) return 0;
    flush_input();
    const int32_t status = send_request_commands(command, 1, f, reply_timeout(kQueryTimeout));
    if (status != 0) return status;
    int32_t count = 0;
    return receive_reply(reply, count);
}

}  // namespace gonioctl
