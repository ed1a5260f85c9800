/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The one-shot host a run of the tool is measured against (tool_run_bench):
   opens COM1 (GONIOCTL_COM1), reads the angles once, closes. */
#include <stdio.h>

#include "gonioctl.h"

int main(void) {
    int32_t ier = 0;
    float a[4];
    gcsetport(1, &ier);
    gcopen(&ier);
    if (ier != 0) {
        fprintf(stderr, "open failed: %d\n", (int)ier);
        return 1;
    }
    gcreada(a, &ier);
    if (ier != 0) {
        fprintf(stderr, "read failed: %d\n", (int)ier);
        return 1;
    }
    gcclose(&ier);
    printf("%.3f %.3f %.3f %.3f\n", a[0], a[1], a[2], a[3]);
    return 0;
}
