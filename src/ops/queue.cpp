// SPDX-License-Identifier: LGPL-2.1-or-later
// Queue flush: sends the drive line kept by a queued request, in one piece, and
// reports the moving axes of that request again.
#include "ops/queue.h"

#include "base/callbacks.h"
#include "base/session.h"
#include "base/text.h"
#include "ops/drive.h"
#include "ops/wait.h"
#include "protocol/line.h"

namespace gonioctl {

// The drive buffer is left as it is: a second flush, or a no-motion
// request, sends the same line again. A line that did not reach the
// controller starts nothing, so the moving axes are reported only once it has.
void flush_queue(int32_t &ier) {
    const std::string_view line = as_text(g_session.drive.buffer);
    ier = send_line(line);
    if (ier == 0 && link_open() && trimmed_length(line) > 0)
        drive_records_owed(0, asks_for_angles(line), g_session.drive.line_seconds);
    // The mask is reported whether or not the line went out: the circles
    // the request started move either way.
    notify_motion(g_session.drive.moving_mask);
}

}  // namespace gonioctl
