// SPDX-License-Identifier: LGPL-2.1-or-later
// Entry points of the motion: drive requests, drive flags, the drive wait,
// homing, encoder set, manual mode and the queue flush.
#include "api/adapter.h"
#include "base/session.h"
#include "gonioctl.h"
#include "ops/drive.h"
#include "ops/flags.h"
#include "ops/homing.h"
#include "ops/queue.h"
#include "ops/wait.h"

namespace gc = gonioctl;
using gc::Out;

namespace {

// Both drive entry points: now, or kept for the queue flush.
int32_t drive(const float *angles, int32_t nreadings, float cvalue, const float *speeds,
              int32_t mode, int32_t flags, bool queued, int32_t *ier) {
    // This serves both gcdrsc and gcqdrsc. queued alone decides whether drive_request acts now or
    // keeps the request.
    Out<int32_t> status(ier);
    // Both angles and speeds are required. If either is missing, missing writes the status and no
    // request is made.
    if (gc::missing(status, angles, speeds)) return 0;
    gc::drive_request(angles, nreadings, cvalue, speeds, mode, flags, queued, status);
    return 0;
}

}  // namespace

extern "C" {

GC_API int32_t gcdrsc(const float *angles, int32_t nreadings, float cvalue, const float *speeds,
                      int32_t mode, int32_t flags, int32_t *ier) {
    return drive(angles, nreadings, cvalue, speeds, mode, flags, false, ier);
}

GC_API int32_t gcqdrsc(const float *angles, int32_t nreadings, float cvalue, const float *speeds,
                       int32_t mode, int32_t flags, int32_t *ier) {
    // Passes queued true, so the request waits for gcqflush1 (flush_queue) instead of being driven
    // now.
    return drive(angles, nreadings, cvalue, speeds, mode, flags, true, ier);
}

GC_API int32_t gcaddflags_get_delay(int32_t *lead, int32_t *trail) {
    gc::get_delays(Out(lead), Out(trail));
    return 0;
}

// No status argument: a missing input leaves its delay as it was.
GC_API int32_t gcaddflags_set_delay(const int32_t *lead, const int32_t *trail) {
    // kept is read from the session before set_delays, so a null pointer resends the current
    // delay. For example, lead null with trail 5 keeps lead and sets trail to 5.
    const gc::DriveFlags &kept = gc::g_session.flags;
    gc::set_delays(gc::value_or(lead, kept.lead_delay), gc::value_or(trail, kept.trail_delay));
    return 0;
}

GC_API int32_t gcaddflags_get_addtime(int32_t *value) {
    gc::get_add_time(Out(value));
    return 0;
}

GC_API int32_t gcaddflags_set_addtime(const int32_t *value) {
    // A null value resends the add time already in the session flags, so nothing changes.
    gc::set_add_time(gc::value_or(value, gc::g_session.flags.add_time));
    return 0;
}

GC_API int32_t gcdrscwait(int32_t nwait, int32_t *reading, float timeout, int32_t *ier) {
    gc::wait_for_drive(nwait, Out(reading), timeout, Out(ier));
    return 0;
}

GC_API int32_t gchome_axis(int32_t circle, float speed, int32_t *ier) {
    gc::home_circle(circle, speed, Out(ier));
    return 0;
}

GC_API int32_t gcencoder_set(int32_t circle, float value, int32_t *ier) {
    gc::set_encoder(circle, value, Out(ier));
    return 0;
}

GC_API int32_t gcmanual_mode(const int32_t *params, const float *speeds, int32_t *ier) {
    Out<int32_t> status(ier);
    // Both params and speeds are required before manual_mode runs. Otherwise only the status is
    // written.
    if (gc::missing(status, params, speeds)) return 0;
    gc::manual_mode(params, speeds, status);
    return 0;
}

GC_API int32_t gcqflush1(int32_t *ier) {
    gc::flush_queue(Out(ier));
    return 0;
}

}  // extern "C"
