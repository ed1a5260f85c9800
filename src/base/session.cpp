// SPDX-License-Identifier: LGPL-2.1-or-later
#include "base/session.h"

namespace gonioctl {

constinit Session g_session{};
constinit Hooks g_hooks{};

}  // namespace gonioctl
