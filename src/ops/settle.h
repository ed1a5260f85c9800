// SPDX-License-Identifier: LGPL-2.1-or-later
// Replies still owed to earlier requests, taken or given up before a new
// exchange sends its request.
#pragma once

#include <cstdint>

namespace gonioctl {

// What the caller sends once the line is settled.
enum class NextRequest {
    // An angle request that the controller answers at once: its own answer
    // tells given-up replies apart from itself (by their form, and by a
    // quiet window where the forms are alike).
    Angles,
    // Anything else: replies given up earlier are first accounted for by an
    // angle exchange, so that none of them can pass for the answer.
    Other,
};

// Takes every reply still expected, oldest first, before the caller sends a
// request of its own (the controller answers in order, so a late reply
// would otherwise be read as the answer to the new request). Plain replies
// are read and dropped; a drive's records are handled as the drive wait would
// handle them (angles stored and reported, readings counted) and kept for
// the next wait.
//
// Each expected reply is waited for until it is due: when the work sent
// before it should be done, plus its reader's patience. One that is due and
// still away is given a short grace (shared by all such replies) and then
// given up: it may come late or never, and the exchange goes on. One whose
// time has not come and does not come in it ends this exchange with
// GC_ERR_TIMEOUT (nothing sent); the next exchange gives it only the grace.
// A reply owed behind work of no known end (manual mode) is waited for only
// the grace, and then reported as GC_ERR_TIMEOUT, never given up.
//
// ier is 0 when the caller may send; otherwise GC_ERR_TIMEOUT, the host's
// interruption, the lost device, or the fault that ended a drive.
void settle_replies(NextRequest next, int32_t &ier);

}  // namespace gonioctl
