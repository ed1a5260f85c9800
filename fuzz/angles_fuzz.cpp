// SPDX-License-Identifier: LGPL-2.1-or-later
// The angle reply parse of read_angles, and the replies read by
// update_angles and read_reference, with any bytes as the controller's answers.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/session.h"
#include "line.h"
#include "ops/angles.h"
#include "ops/update.h"
#include "replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 2048) return 0;
    fuzzline::open_line();
    FuzzedDataProvider in(data, size);
    const int which = in.ConsumeIntegralInRange<int>(0, 2);
    gonioctl::g_session.controller.gonio_type = in.ConsumeIntegralInRange<int32_t>(2, 4);
    gonioctl::g_session.controller.need_update = in.ConsumeBool() ? 1 : 0;
    // The first exchange starts with a flush, so nothing is queued before
    // the first command; then one reply per command.
    std::vector<std::string> replies{""};
    for (int k = 0; k < 6 && in.remaining_bytes() > 0; ++k)
        replies.push_back(in.ConsumeRandomLengthString(300));
    fuzzline::begin(replies);
    int32_t ier = 0;
    switch (which) {
        case 0: {
            float angles[4];
            gonioctl::read_angles(angles, ier);
            break;
        }
        case 1: {
            const float requested[4] = {10.0f, 20.0f, 30.0f, 40.0f};
            float reported[4];
            gonioctl::update_angles(requested, reported, ier);
            break;
        }
        default: {
            int32_t first = 0, second = 0;
            gonioctl::read_reference(first, second, ier);
            break;
        }
    }
    fuzzline::end();
    fuzzline::check_stored_angles();
    return 0;
}
