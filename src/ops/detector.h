// SPDX-License-Identifier: LGPL-2.1-or-later
// Detector signal (output line 7) and the timed exposure sequences that the
// controller carries out on its own.
#pragma once

#include <cstdint>

namespace gonioctl {

void enable_detector(int32_t &ier);
void disable_detector(int32_t &ier);
// Sends the detector type line "DT1 W-7".
void send_detector_type();
// Gate on, lead wait, shutter open, exposure, shutter closed, trail wait, gate off.
void exposure_sequence(int32_t lead, int32_t exposure, int32_t trail);
// Gate on for the given time.
void gate_sequence(int32_t gate);
// As exposure_sequence with the attenuator in.
void attenuated_exposure_sequence(int32_t lead, int32_t exposure, int32_t trail);

}  // namespace gonioctl
