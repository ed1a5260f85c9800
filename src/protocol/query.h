// A query: one request and its one reply record.
#pragma once

#include <cstdint>

namespace gonioctl {

// Seconds a query waits for its reply.
inline constexpr float kQueryTimeout = 15.0f;

// Flushes the input, sends the command text through the splitter and
// receives one record with a 15-second time-out. The caller has taken every
// reply still owed first.
void GCQUERY(const char *cmd, int32_t cmdlen, char *reply, int32_t replylen, int32_t &status);

}  // namespace gonioctl
