// Queue flush: sends the drive line kept by gcqdrsc, in one piece, and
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
void gcqflush1(int32_t &ier) {
    GCPUT1(g_session.drive.buffer, kDriveBufferLen, ier);
    if (ier != 0) return;
    if (link_open() && TRIMLEN(g_session.drive.buffer, kDriveBufferLen) > 0)
        drive_records_owed(0, asks_for_angles(g_session.drive.buffer, kDriveBufferLen));
    notify_motion(g_session.drive.moving_mask);
}

}  // namespace gonioctl
