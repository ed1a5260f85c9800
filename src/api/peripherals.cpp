// SPDX-License-Identifier: LGPL-2.1-or-later
// Entry points of the peripherals: shutter and attenuator, detector
// signals, X-ray generator and the sample XYZ stage.
#include "api/adapter.h"
#include "gonioctl.h"
#include "ops/detector.h"
#include "ops/generator.h"
#include "ops/shutter.h"
#include "ops/xyz.h"

namespace gc = gonioctl;
using gc::Out;

extern "C" {

// mode goes unchanged to switch_shutter, which alone writes the status.
GC_API int32_t gcshutter(int32_t mode, int32_t *ier) {
    gc::switch_shutter(mode, Out(ier));
    return 0;
}

GC_API int32_t gcshutter_delayed(int32_t mode, int32_t delay, int32_t *ier) {
    gc::switch_shutter_delayed(mode, delay, Out(ier));
    return 0;
}

// By the clock rules, seconds is measured on the monotonic clock once the shutter has opened, and
// counts from midnight before any opening.
GC_API int32_t gcshut_status(int32_t *state, float *seconds) {
    gc::shutter_status(Out(state), Out(seconds));
    return 0;
}

// open_attenuated is the only step; its result reaches the host through ier.
GC_API int32_t gcinat(int32_t *ier) {
    gc::open_attenuated(Out(ier));
    return 0;
}

GC_API int32_t gcattn_status(int32_t *state) {
    gc::attenuator_status(Out(state));
    return 0;
}

GC_API int32_t gcatten_delayed(int32_t mode, int32_t delay, int32_t *ier) {
    gc::switch_attenuator_delayed(mode, delay, Out(ier));
    return 0;
}

GC_API int32_t gcenable_det(int32_t *ier) {
    gc::enable_detector(Out(ier));
    return 0;
}

GC_API int32_t gcdisable_det(int32_t *ier) {
    gc::disable_detector(Out(ier));
    return 0;
}

// Both arguments are accepted for the hosts that pass them; the line sent
// does not depend on them.
GC_API int32_t gcdettype(const int32_t *, const int32_t *) {
    // Neither argument is read. The same detector-type line goes out whatever the host passes.
    gc::send_detector_type();
    return 0;
}

// The three times go on in the order lead, exposure, trail.
GC_API int32_t gcenwaitsh_det(int32_t lead, int32_t exposure, int32_t trail) {
    gc::exposure_sequence(lead, exposure, trail);
    return 0;
}

GC_API int32_t gcenwaitdis_det(int32_t gate) {
    gc::gate_sequence(gate);
    return 0;
}

// The three times go to the attenuated sequence in the order lead, exposure, trail.
GC_API int32_t gcenwaitat_det(int32_t lead, int32_t exposure, int32_t trail) {
    gc::attenuated_exposure_sequence(lead, exposure, trail);
    return 0;
}

// voltage and current are forwarded as given. Any range check belongs to set_generator.
GC_API int32_t gcset_generator(float voltage, float current, int32_t *ier) {
    gc::set_generator(voltage, current, Out(ier));
    return 0;
}

GC_API int32_t gcget_generator(float *voltage, float *current, int32_t *ier) {
    gc::read_generator(Out(voltage), Out(current), Out(ier));
    return 0;
}

// position receives three floats and ier the status of the read.
GC_API int32_t gcgetxyz(float *position, int32_t *ier) {
    gc::xyz_position(Out<float, 3>(position), Out(ier));
    return 0;
}

// Neither position pointer is read. set_xyz writes only the status.
GC_API int32_t gcsetxyz(const void *, const void *, int32_t *ier) {
    gc::set_xyz(Out(ier));
    return 0;
}

GC_API int32_t gcgetxyzlimits(float *low, float *high) {
    gc::xyz_limits(Out<float, 3>(low), Out<float, 3>(high));
    return 0;
}

// The limit pointers are ignored. Only the status from set_xyz_limits reaches the host.
GC_API int32_t gcsetxyzlimits(const void *, const void *, int32_t *ier) {
    gc::set_xyz_limits(Out(ier));
    return 0;
}

// Both pointers are ignored. update_xyz receives only the status slot.
GC_API int32_t gcupdate_xyz(const void *, const void *, int32_t *ier) {
    gc::update_xyz(Out(ier));
    return 0;
}

}  // extern "C"
