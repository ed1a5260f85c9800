// SPDX-License-Identifier: LGPL-2.1-or-later
// Angle read-out for the host and for the operations: what earlier requests
// still owe is taken first, then the angles are asked for (angle_reply.h).
#include "ops/angles.h"

#include "base/session.h"
#include "ops/angle_reply.h"
#include "ops/settle.h"
#include "ops/wait.h"

namespace gonioctl {

void copy_stored_angles(float angles[4]) {
    for (int k = 0; k < 4; ++k) angles[k] = g_session.controller.angles[k];
}

void clear_status_words(int32_t words[11]) {
    for (int k = 0; k < 11; ++k) words[k] = 0;
}

void read_angles(float angles[4], int32_t &ier) {
    int32_t words[2];
    read_angles_and_words(angles, words, ier);
}

void read_angles_and_words(float angles[4], int32_t words[2], int32_t &ier) {
    ier = 0;
    if (link_open()) settle_replies(ier);
    if (ier != 0) {
        // Nothing was asked: the outputs read as after a failed read.
        const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        if (angles != g_session.controller.angles)
            for (int k = 0; k < 4; ++k) angles[k] = zero[k];
        words[0] = words[1] = 0;
        return;
    }
    request_angles(angles, words, ier);
}

}  // namespace gonioctl
