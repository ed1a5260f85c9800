// SPDX-License-Identifier: LGPL-2.1-or-later
// Shared checks of the reply fuzz targets.
#pragma once

#include <cmath>
#include <cstdlib>

#include "base/session.h"

namespace fuzzline {

// No reply, however malformed, may leave angles that are not numbers in the
// stored angle set: later drives compute distances from them.
inline void check_stored_angles() {
    for (float a : gonioctl::g_session.controller.angles) {
        if (!std::isfinite(a)) std::abort();
    }
}

}  // namespace fuzzline
