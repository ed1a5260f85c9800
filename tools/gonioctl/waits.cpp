// SPDX-License-Identifier: LGPL-2.1-or-later
#include "waits.h"

#include <dlfcn.h>

namespace gonioctl::cli {

double test_timeout_scale() {
    // Looked up once, on the first call, and kept for every later call.
    static const double factor = [] {
        using Scale = float (*)(void);
        void *entry = ::dlsym(RTLD_DEFAULT, "gcx_test_timeout_scale");
        if (!entry) return 1.0;
        const double f = reinterpret_cast<Scale>(entry)();
        // Any factor outside (0, 1], NaN included, falls back to 1, so a wait is never lengthened
        // or reduced to zero.
        return f > 0.0 && f <= 1.0 ? f : 1.0;
    }();
    return factor;
}

double scaled(double seconds) {
    // For example, 5 s with a factor of 0.1 gives 0.5 s.
    return seconds * test_timeout_scale();
}

}  // namespace gonioctl::cli
