// SPDX-License-Identifier: LGPL-2.1-or-later
// Replies still owed to earlier requests. A reader that gives up before its
// reply has come (a time-out, the host's interruption) leaves that reply on
// its way; every exchange takes such replies, in order, before it sends.
#include "ops/settle.h"

#include "base/errors.h"
#include "base/session.h"
#include "ops/wait.h"
#include "protocol/line.h"

namespace gonioctl {

namespace {

// The longest reply record any request gets.
constexpr int32_t kReplyLen = 132;

}  // namespace

void take_owed_reply(float timeout, int32_t &ier) {
    char reply[kReplyLen];
    int32_t count = 0;
    ier = receive_reply(reply, timeout, count);
    // The host's interruption ended the reception before the record did.
    if (ier == 0 && (count <= 0 || reply[count - 1] != '\r')) ier = raise_error(GC_ERR_INTERRUPTED);
}

void settle_replies(float timeout, int32_t &ier) {
    ier = 0;
    while (link_open() && ier == 0) {
        switch (g_session.link.owed.front()) {
            case OwedReplies::Kind::None:
                return;
            case OwedReplies::Kind::Reply:
                take_owed_reply(timeout, ier);
                // A controller that stays silent for a whole time-out while
                // it owes plain replies has lost them (switched off and on,
                // a garbled line): this exchange reports the time-out and
                // sends nothing, the next one starts afresh. A drive is
                // never given up this way: it may rightly take much longer.
                if (ier == GC_ERR_TIMEOUT) {
                    g_session.link.owed.give_up_replies();
                    g_session.link.partial_len = 0;
                }
                break;
            case OwedReplies::Kind::Drive:
                take_owed_drive_record(timeout, ier);
                break;
        }
    }
}

}  // namespace gonioctl
