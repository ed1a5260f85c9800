// SPDX-License-Identifier: LGPL-2.1-or-later
// The wait for a key: the host's idle and interrupt callbacks end it.
#pragma once

#include <cstdint>

namespace gonioctl {

// Asks the host's idle callback, then its interrupt callback, round after
// round, until the idle callback answers a negative value or the interrupt
// callback a nonzero one. Returns at once when neither is registered.
void wait_for_key();

}  // namespace gonioctl
