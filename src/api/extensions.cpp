// SPDX-License-Identifier: LGPL-2.1-or-later
// Entry points of the extensions (gcx_): the rules of the instrument that
// clients ask rather than restate, and the settings they would otherwise
// pass through the environment.
#include <cstring>

#include "api/adapter.h"
#include "base/clock.h"
#include "base/errors.h"
#include "base/session.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/trace.h"
#include "gonioctl.h"
#include "ops/angles.h"
#include "ops/collision.h"
#include "ops/route.h"
#include "ops/stage.h"
#include "ops/values.h"
#include "transport/port.h"

namespace gc = gonioctl;
using gc::Out;
using gc::text_buffer;

namespace {

// Port 1..4, or 0 for the selected one, as an index 0..3; -1 for any other.
int32_t port_index(int32_t port) {
    // Port 0 hands back selected_port() unchanged. gcx_get_port adds 1 to that same value for the
    // host, so here it is already the 0-based index.
    if (port == 0) return gc::selected_port();
    // For example, port 3 gives index 2, while 5 or -2 give -1. The callers turn -1 into
    // GC_OS_INVALID_PARAMETER and touch no port.
    return port >= 1 && port <= 4 ? port - 1 : -1;
}

}  // namespace

extern "C" {

GC_API int32_t gcx_status_kind(int32_t value) {
    return gc::status_kind(value);
}

// The return value is plain_status_text's own. The host's buffer reaches it only through
// text_buffer together with its length.
GC_API int32_t gcx_status_text(int32_t value, char *text, int32_t len) {
    return gc::plain_status_text(value, text_buffer(text, len));
}

GC_API int32_t gcx_set_device(int32_t port, const char *device, int32_t *ier) {
    Out<int32_t> status(ier);
    const int32_t index = port_index(port);
    // A null device is passed as an empty string, so set_port_device always receives a string. For
    // an out-of-range port nothing is stored and only the status is written.
    status = index < 0 ? GC_OS_INVALID_PARAMETER
                       : gc::set_port_device(index, device != nullptr ? device : "");
    return 0;
}

GC_API int32_t gcx_get_device(int32_t port, char *device, int32_t len, int32_t *source,
                              int32_t *ier) {
    Out<int32_t> status(ier);
    Out<int32_t> from(source);
    const int32_t index = port_index(port);
    // On a bad port the device buffer is emptied, from is never assigned and the call returns 0
    // characters.
    if (index < 0) {
        status = GC_OS_INVALID_PARAMETER;
        gc::put_c_text("", text_buffer(device, len));
        return 0;
    }
    status = 0;
    // where starts as Default. port_device receives it by reference, and whatever value it holds
    // afterwards goes to the host as an integer.
    gc::DeviceSource where = gc::DeviceSource::Default;
    const int32_t n = gc::port_device(index, text_buffer(device, len), where);
    from = static_cast<int32_t>(where);
    // The return value is the count that port_device returns for the text it wrote.
    return n;
}

GC_API int32_t gcx_get_port(void) {
    // selected_port() is 0-based, so adding 1 gives the 1..4 numbering that port_index accepts
    // back.
    return gc::selected_port() + 1;
}

GC_API int32_t gcx_set_trace_level(int32_t level) {
    return gc::set_trace_level(level);
}

GC_API int32_t gcx_set_stage(int32_t present) {
    return gc::set_stage_declared(present);
}

GC_API int32_t gcx_config_path(int32_t which, char *path, int32_t len, int32_t *ier) {
    Out<int32_t> status(ier);
    const int32_t n = gc::config_path(which, text_buffer(path, len));
    // A negative n from config_path rejects the selector. The path buffer is then emptied so the
    // host never reads a stale path.
    if (n < 0) {
        status = GC_OS_INVALID_PARAMETER;
        gc::put_c_text("", text_buffer(path, len));
        return 0;
    }
    status = 0;
    return n;
}

GC_API int32_t gcx_check_target(const float *angles, int32_t selector, int32_t *failures,
                                int32_t capacity, int32_t *count, int32_t *ier) {
    Out<int32_t> status(ier);
    Out<int32_t> found(count);
    // count is zeroed before any check, so every early return reports no failures.
    found = 0;
    if (gc::missing(status, angles)) return 0;
    // All four angles must pass angle_acceptable before limit_failures runs. The first bad one
    // ends the call with the invalid-parameter status and count 0.
    for (int32_t k = 0; k < 4; ++k) {
        if (!gc::angle_acceptable(angles[k])) {
            status = GC_OS_INVALID_PARAMETER;
            return 0;
        }
    }
    int32_t failed[gc::kLimitTests];
    const int32_t n = gc::limit_failures(angles, selector, failed);
    // At most capacity codes are copied, and nothing is copied when failures is null. found still
    // reports the full n: with n 3 and capacity 2, two codes are copied and count reads 3.
    for (int32_t k = 0; k < n && failures != nullptr && k < capacity; ++k) failures[k] = failed[k];
    found = n;
    // The status is the last code in the list, so failed {a, b} gives b, and no failures gives 0.
    status = n > 0 ? failed[n - 1] : 0;
    return 0;
}

GC_API int32_t gcx_check_value(int32_t what, double value, char *why, int32_t len, int32_t *ier) {
    Out<int32_t> status(ier);
    status = gc::check_value(what, value, text_buffer(why, len));
    return 0;
}

GC_API int32_t gcx_check_drive(const float *angles, int32_t nreadings, float cvalue,
                               const float *speeds, int32_t mode, int32_t flags,
                               int32_t *argument, char *why, int32_t len, int32_t *ier) {
    Out<int32_t> status(ier);
    Out<int32_t> which(argument);
    // The argument and the reason text are cleared before the null check, so a missing array
    // leaves both empty.
    which = 0;
    gc::put_c_text("", text_buffer(why, len));
    if (gc::missing(status, angles, speeds)) return 0;
    status = gc::check_drive(angles, nreadings, cvalue, speeds, mode, flags, which,
                             text_buffer(why, len));
    return 0;
}

GC_API int32_t gcx_display_angles(const float *angles, float *shown) {
    // If either pointer is null the call returns 0 and leaves shown untouched, with no status to
    // report it.
    if (angles == nullptr || shown == nullptr) return 0;
    float in[4];
    // The four angles are copied first, so display_angles reads a private copy even when shown and
    // angles are the same array.
    std::memcpy(in, angles, sizeof in);
    gc::display_angles(in, shown);
    return 0;
}

GC_API int32_t gcx_display_limits(float *low, float *high) {
    gc::display_limits(Out<float, 4>(low), Out<float, 4>(high));
    return 0;
}

GC_API int32_t gcx_read_status(float *angles, int32_t *words, int32_t *shutter,
                               int32_t *attenuator, int32_t *ier) {
    Out<float, 4> a(angles);
    Out<int32_t, 2> w(words);
    Out<int32_t> line3(shutter);
    Out<int32_t> line4(attenuator);
    Out<int32_t> status(ier);
    gc::read_angles_and_words(a, w, status);
    // Word 0 is read back through the Out pointer after read_angles_and_words has filled it. The
    // shutter and attenuator lines are decoded from that word.
    const int32_t word1 = static_cast<int32_t *>(w)[0];
    line3 = (word1 & gc::kShutterLineBit) != 0 ? 1 : 0;
    line4 = (word1 & gc::kAttenuatorLineBit) != 0 ? 1 : 0;
    return 0;
}

GC_API int32_t gcx_last_angles(float *angles, int32_t *words, double *seconds) {
    // Everything comes from the cached reading in the session, so the controller is not asked.
    const gc::LastAngles &last = gc::g_session.last_angles;
    Out<float, 4> a(angles);
    Out<int32_t, 2> w(words);
    Out<double> age(seconds);
    for (int32_t k = 0; k < 4; ++k) static_cast<float *>(a)[k] = last.angles[k];
    for (int32_t k = 0; k < 2; ++k) static_cast<int32_t *>(w)[k] = last.words[k];
    // The age is 0 when no reading is cached. The return value (1 or 0) is what tells the host
    // whether the arrays hold a real reading.
    age = last.valid ? gc::seconds_since(last.at) : 0.0;
    return last.valid ? 1 : 0;
}

GC_API int32_t gcx_planned_motion(float *start, float *target, float *travel, float *speed,
                                  int32_t *mask, float *seconds) {
    // This copies the drive plan held in the session. Nothing is computed or sent.
    const gc::DriveState &d = gc::g_session.drive;
    Out<float, 4> s(start), t(target), tr(travel), v(speed);
    for (int32_t k = 0; k < 4; ++k) {
        static_cast<float *>(s)[k] = d.start[k];
        static_cast<float *>(t)[k] = d.targets[k];
        static_cast<float *>(tr)[k] = d.travel[k];
        static_cast<float *>(v)[k] = d.sent_speeds[k];
    }
    Out<int32_t> m(mask);
    m = d.moving_mask;
    Out<float> secs(seconds);
    // The stored seconds are narrowed to float for the host.
    secs = static_cast<float>(d.seconds);
    return 0;
}

GC_API int32_t gcx_estimate_angles(const float *start, const float *travel, const float *speed,
                                   float seconds, float *angles, int32_t *ier) {
    Out<int32_t> status(ier);
    Out<float, 4> out(angles);
    // The status is set to 0 only after all three arrays are confirmed present.
    if (gc::missing(status, start, travel, speed)) return 0;
    status = 0;
    gc::estimate_angles(start, travel, speed, seconds, out);
    return 0;
}

GC_API int32_t gcx_circle_name(int32_t circle, char *name, int32_t len) {
    return gc::put_c_text(gc::circle_name(circle), text_buffer(name, len));
}

GC_API int32_t gcx_argument_text(int32_t argument, char *text, int32_t len) {
    return gc::argument_name(argument, text_buffer(text, len));
}

GC_API int32_t gcx_drive_result(int32_t *circle, float *end, float *stands, int32_t *ier) {
    const gc::DriveOutcome &o = gc::g_session.outcome;
    Out<int32_t> which(circle);
    Out<float> at_end(end), at(stands);
    Out<int32_t> status(ier);
    which = o.circle;
    at_end = o.end;
    at = o.stands;
    // Only GCX_DRIVE_MISSED becomes an error status, GCX_ERR_TARGET_MISSED. Every other state
    // gives status 0 and is told apart only by the returned state.
    status = o.state == GCX_DRIVE_MISSED ? GCX_ERR_TARGET_MISSED : 0;
    return o.state;
}

}  // extern "C"
