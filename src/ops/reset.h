// SPDX-License-Identifier: LGPL-2.1-or-later
// Controller reset: BEL (hard) or ACK (soft).
#pragma once

#include <cstdint>

namespace gonioctl {

// A reset sends its character (BEL, or ACK for the soft one) and waits for
// the controller to answer with it, up to four times; then the angles are
// read afresh and, after the hard reset, the shutter is closed.
void hard_reset(int32_t &ier);
void soft_reset(int32_t &ier);

}  // namespace gonioctl
