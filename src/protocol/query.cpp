// SPDX-License-Identifier: LGPL-2.1-or-later
// A query: flush, send, receive one record.
#include "protocol/query.h"

#include "base/session.h"
#include "base/text.h"
#include "protocol/line.h"
#include "protocol/splitter.h"

namespace gonioctl {

int32_t query(std::string_view command, std::span<char> reply) {
    blank_fill(reply);
    if (!link_open()) return 0;
    flush_input();
    const int32_t status = send_commands(command);
    if (status != 0) return status;
    g_session.link.owed.owe_replies(1);
    int32_t count = 0;
    return receive_reply(reply, reply_timeout(kQueryTimeout), count);
}

}  // namespace gonioctl
