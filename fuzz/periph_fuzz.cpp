// SPDX-License-Identifier: LGPL-2.1-or-later
// The generator and distance-stage reply reads with any bytes as the
// controller's answers.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "line.h"
#include "ops/generator.h"
#include "ops/stage.h"

// Runs once before any input and overwrites any existing value, so every input sees the same
// setting.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setenv("VESK_STAGE", "motor", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 2048) return 0;
    fuzzline::open_line();
    FuzzedDataProvider in(data, size);
    const int which = in.ConsumeIntegralInRange<int>(0, 4);
    // The empty first reply queues nothing before the routine runs; up to four more follow, one
    // per command the library sends.
    std::vector<std::string> replies{""};
    for (int k = 0; k < 4 && in.remaining_bytes() > 0; ++k)
        replies.push_back(in.ConsumeRandomLengthString(200));
    fuzzline::begin(replies);
    int32_t ier = 0;
    float a = 0.0f, b = 0.0f;
    switch (which) {
        case 0:
            gonioctl::set_generator(40.0f, 30.0f, ier);
            break;
        case 1:
            gonioctl::read_generator(a, b, ier);
            break;
        case 2:
            gonioctl::read_distance(a, ier);
            break;
        case 3:
            gonioctl::read_stage_limits(a, b, ier);
            break;
        default:
            gonioctl::update_distance(25.0f, a, ier);
            break;
    }
    fuzzline::end();
    // Both values start at 0.0f, so routines that fill only one, or none as set_generator does,
    // still pass; a reported success must leave only finite numbers.
    if (ier == 0 && !(std::isfinite(a) && std::isfinite(b))) std::abort();
    return 0;
}
