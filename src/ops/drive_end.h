// SPDX-License-Identifier: LGPL-2.1-or-later
// How the last drive line ended: where its angle reply shows the circles,
// against where the line sent them. A controller may refuse or stop a move
// without a word in its status words (a limit of its own, a stalled
// circle); the comparison is how a host learns of it.
#pragma once

namespace gonioctl {

// The drive line went out: its end is still to come.
void drive_line_sent();
// The angle reply that ends the drive line came with these angles (0..360):
// each circle in use is compared with where the line sent it.
void drive_ended_at(const float angles[4]);
// The drive line was carried out, but its angle reply never came: the next
// angle record read is compared instead.
void drive_line_settled();
// An angle record was read (any request): compared when a settled line
// waits for one.
void angles_seen(const float angles[4]);
// The drive line ended otherwise: a fault, a reset, an interruption.
void drive_ended_in_failure();

}  // namespace gonioctl
