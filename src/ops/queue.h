// SPDX-License-Identifier: LGPL-2.1-or-later
// Queue flush: the drive line kept by a queued drive request.
#pragma once

#include <cstdint>

namespace gonioctl {

// Sends the kept drive line in one piece and reports the moving-axes mask.
void flush_queue(int32_t &ier);

}  // namespace gonioctl
