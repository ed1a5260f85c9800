// SPDX-License-Identifier: LGPL-2.1-or-later
// Numbers read from reply fields, and the status numbers of a failed read.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/report.h"

namespace gonioctl {

// Reads one number from a reply field: 0, -1 (no number there) or the
// status number of a failed read (read_status).
int32_t read_real(std::string_view text, float &value);
// Status number of a read status: GC_READ_END at the end of data, 0,
// kReadFailureBase + status, or a status of 1000 and more as it is. Every
// nonzero result is reported (error report, trace level 1 and up).
int32_t read_status(int32_t status);
// v as a field with that many decimals writes it: rounded, halves away from zero.
double rounded(double v, int32_t decimals);

}  // namespace gonioctl
