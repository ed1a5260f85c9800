// SPDX-License-Identifier: LGPL-2.1-or-later
// Built only into the tests' own copy of the shared library (never
// installed): tests that run the tool or the Tango device server as other
// processes shorten the time-outs the library chooses itself (a silent
// controller's 15 s, a reset's 5 s) by the factor in
// GONIOCTL_TEST_TIMEOUT_SCALE, read once when the library is loaded. Those
// programs find the factor for their own waits through
// gcx_test_timeout_scale, which the installed library does not have.
#include <cstdlib>

#include "base/session.h"
#include "gonioctl.h"

namespace {

float scale_from_environment() {
    const char *value = std::getenv("GONIOCTL_TEST_TIMEOUT_SCALE");
    if (value == nullptr) return 1.0f;
    char *end = nullptr;
    const float f = std::strtof(value, &end);
    return end != value && f > 0.0f && f <= 1.0f ? f : 1.0f;
}

const float g_scale = [] {
    const float f = scale_from_environment();
    gonioctl::g_hooks.timeout_scale = f;
    return f;
}();

}  // namespace

extern "C" GC_API float gcx_test_timeout_scale(void) {
    return g_scale;
}
