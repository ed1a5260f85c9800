// SPDX-License-Identifier: LGPL-2.1-or-later
// What the command files share beyond their registrations: the drive, which
// the narrated demo runs too.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "command.h"

namespace gonioctl::cli {

struct DriveRequest {
    AngleSet target;
    std::vector<float> speeds;  // degrees per second: one for all circles, or four
    bool oscillate = false;
    bool rotate_phi = false;
    bool gate = false;
    bool shutter = false;
    bool attenuator = false;
    bool rewind = false;
    int32_t count = 0;        // readings of the counting command (type 3)
    float count_value = 1.0;  // its real field
    int32_t readings = 0;     // oscillation: readings over the whole scan
    std::optional<int32_t> lead_ms, trail_ms;
    int32_t extra_flags = 0;  // raw flag bits added to the above
    std::optional<float> timeout;  // seconds; default: 300, or longer for a long move
    bool no_wait = false;
};
bool cmd_drive(Session &s, const DriveRequest &r);

}  // namespace gonioctl::cli
