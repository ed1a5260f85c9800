// A query: flush, send, receive one record.
#include "protocol/query.h"

#include "base/session.h"
#include "base/text.h"
#include "protocol/line.h"
#include "protocol/splitter.h"

namespace gonioctl {

void GCQUERY(const char *cmd, int32_t cmdlen, char *reply, int32_t replylen, int32_t &status) {
    status = 0;
    if (reply != nullptr && replylen > 0) blank_fill(reply, replylen);
    if (!link_open()) return;
    gcflush();
    GCPUTS(cmd, cmdlen, status);
    if (status == 0) {
        g_session.link.owed.owe_replies(1);
        int32_t count = 0;
        receive_reply(reply, replylen, reply_timeout(kQueryTimeout), count, status);
    }
}

}  // namespace gonioctl
