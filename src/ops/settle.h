// SPDX-License-Identifier: LGPL-2.1-or-later
// Replies still owed to earlier requests, taken before a new exchange.
#pragma once

#include <cstdint>

namespace gonioctl {

// Takes every reply still owed, oldest first, before the caller sends a
// request of its own (the controller answers in order, so a late reply
// would otherwise be read as the answer to the new request). Plain replies
// are read and dropped; a drive's records are handled as the drive wait would
// handle them (angles stored and reported, readings counted) and kept for
// the next wait. timeout limits each record (<= 0: no limit). ier is 0 once
// nothing is owed; otherwise the caller must not send: the time-out, the
// host's interruption, the lost device, or the fault that ended the drive.
// Plain replies that do not come within the time-out are given up (the
// next exchange starts afresh); a drive's records never are.
void settle_replies(float timeout, int32_t &ier);

// Reads the oldest owed reply, a plain one, and drops it.
void take_owed_reply(float timeout, int32_t &ier);

}  // namespace gonioctl
