// SPDX-License-Identifier: LGPL-2.1-or-later
// Replies still owed to earlier requests, taken or given up before a new
// exchange sends its request.
#pragma once

#include <cstdint>

namespace gonioctl {

// Brings the line in step before the caller sends a request of its own (the
// controller answers in order, so a reply still to come would otherwise be
// read as the new request's answer).
//
// Every reply still expected is taken, oldest first: plain replies are read
// and dropped; a drive's records are handled as the drive wait would handle
// them (angles stored and reported, readings counted) and kept for the next
// wait. One whose time has not come (the work before it should still run,
// plus its reader's patience) is waited for that long; when it does not
// come, this exchange ends with GC_ERR_TIMEOUT and sends nothing. One that
// is overdue, or owed behind work of no known end (manual mode), gets a
// short grace (shared by all such replies) and is then given up: it may
// come late, or never. Records already on the line that nobody asked for
// are read too.
//
// Then, while anything given up could still send a record other than a
// marker, the line is out of step: a marker goes out (at most one per call)
// and is waited for the grace after the work before it. Its echo settles
// everything sent before it; when it does not come, the exchange ends with
// GC_ERR_TIMEOUT and sends nothing.
//
// ier is 0 when the caller may send; otherwise GC_ERR_TIMEOUT, the host's
// interruption, the lost device, or the fault that ended a drive.
void settle_replies(int32_t &ier);

// Discards everything waiting on the line (gcflush): what it strikes off the
// owed replies is reported as if it had been read to the end (a drive whose
// closing record it discarded has ended, notes whose turn came are told).
void flush_line();

}  // namespace gonioctl
