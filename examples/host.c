/* SPDX-License-Identifier: LGPL-2.1-or-later */
/*
 * A small C host of libgonioctl.
 *
 * Run as it is, it only reads: it registers callbacks, opens the link, reads
 * where the circles stand, checks (without moving) whether omega one degree
 * further would be allowed, shows the shutter state and the generator's
 * read-back, and closes the link. Nothing it sends makes the controller
 * move, switch or forget anything.
 *
 * With --act it also acts on the controller, and says so before each step:
 * it drives omega one degree on from where it stands and back, opens and
 * closes the shutter, sends a timed exposure (the shutter opens for half a
 * second) and sets the generator to the values it reads back. Use --act
 * against goniosim, or on an instrument only when that is safe.
 *
 * Point it at a controller (or at goniosim) with GONIOCTL_COM1=<device>.
 * It exits 0 when every step succeeded, 1 otherwise, printing the
 * library's text of the failure.
 */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "gonioctl.h"

static int angle_reports = 0;

static void on_angles(const float *a) {
    ++angle_reports;
    printf("  angles  2th %8.3f  om %8.3f  phi %8.3f  chi %8.3f\n", a[0], a[1], a[2], a[3]);
}

static void on_motion(const int32_t *mask) {
    printf("  moving circles mask %d\n", (int)*mask);
}

static void on_shutter(const int32_t *state) {
    printf("  shutter %d\n", (int)*state);
}

static int32_t never_interrupt(void) {
    return 0;
}

/* Prints the library's text of a failed step and answers nonzero. */
static int failed(const char *step, int32_t ier) {
    char text[129];
    if (ier == 0) return 0;
    memset(text, ' ', 128);
    gcget_error_text(ier, text);
    text[128] = '\0';
    for (int n = 127; n >= 0 && text[n] == ' '; --n) text[n] = '\0';
    fprintf(stderr, "%s failed: status %d: %s\n", step, (int)ier, text);
    return 1;
}

/* Drives to target and waits for the controller's angle reply. */
static int drive_to(const float target[4], const float speeds[4]) {
    int32_t ier = 0, reading = 0;
    gcdrsc(target, 0, 0.0f, speeds, GC_DRIVE_MOVE, 0, &ier);
    if (failed("gcdrsc", ier)) return 1;
    gcdrscwait(0, &reading, 60.0f, &ier);
    return failed("gcdrscwait", ier);
}

int main(int argc, char **argv) {
    const int act = argc > 1 && strcmp(argv[1], "--act") == 0;
    int32_t ier = 0;

    gc_callbacks(on_angles, on_motion, on_shutter, NULL, NULL, never_interrupt, NULL, NULL, NULL);

    /* COM1; its device comes from GONIOCTL_COM1. */
    gcsetport(1, &ier);
    gcopen(&ier);
    if (failed("gcopen", ier)) return 1;
    printf("link open: %d\n", (int)gc_is_open());

    /* First of all: where do the circles stand? This also shows that a
     * controller answers (opening succeeds whenever the port opens). */
    float here[4];
    gcreada(here, &ier);
    if (failed("gcreada", ier)) return 1;
    int32_t need_update = 0;
    gc_needupdate(&need_update);
    printf("the controller's angles %s\n",
           need_update ? "still need an update (drives are refused until then)" : "are set");

    /* A limit and collision check moves nothing: omega one degree on. */
    float target[4] = {here[0], here[1] + 1.0f, here[2], here[3]};
    gcchklimits(target, 0, &ier);
    printf("omega %.3f would be %s\n", target[1], ier == 0 ? "allowed" : "refused");
    const int32_t omega_allowed = ier == 0;

    int32_t open = 0;
    float seconds = 0.0f;
    gcshut_status(&open, &seconds);
    printf("shutter %s\n", open ? "open" : "closed");

    float kv = 0.0f, ma = 0.0f;
    gcget_generator(&kv, &ma, &ier);
    if (failed("gcget_generator", ier)) return 1;
    printf("generator %.0f kV %.0f mA\n", kv, ma);

    if (act) {
        /* A drive needs the controller's angles to be set. Telling it that
         * the circles stand where it already says they do changes nothing
         * on a simulator; on an instrument, update with the true angles. */
        if (need_update) {
            printf("acting: telling the controller the angles it reports are right\n");
            float reported[4];
            gcupdate(here, reported, &ier);
            if (failed("gcupdate", ier)) return 1;
        }
        if (omega_allowed) {
            const float speeds[4] = {1.0f, 1.0f, 1.0f, 1.0f};
            printf("acting: driving omega one degree on and back\n");
            if (drive_to(target, speeds) || drive_to(here, speeds)) return 1;
            float now[4];
            gcgetangles(now);
            if (fabsf(now[1] - here[1]) > 0.01f) {
                fprintf(stderr, "omega ended at %.3f, not %.3f\n", now[1], here[1]);
                return 1;
            }
        }

        printf("acting: opening and closing the shutter\n");
        gcshutter(1, &ier);
        if (failed("gcshutter open", ier)) return 1;
        gcshutter(0, &ier);
        if (failed("gcshutter close", ier)) return 1;
        gcshut_status(&open, &seconds);
        if (open != 0) {
            fprintf(stderr, "shutter still reported open\n");
            return 1;
        }

        /* 100 ms lead, 500 ms with the shutter open, 50 ms trail: carried
         * out by the controller on its own. */
        printf("acting: timed exposure, shutter open for 500 ms\n");
        gcenwaitsh_det(100, 500, 50);

        /* The values it already reads back: no change of the tube's load. */
        printf("acting: setting the generator to %.0f kV %.0f mA\n", kv, ma);
        gcset_generator(kv, ma, &ier);
        if (failed("gcset_generator", ier)) return 1;
        float kv2 = 0.0f, ma2 = 0.0f;
        gcget_generator(&kv2, &ma2, &ier);
        if (failed("gcget_generator", ier)) return 1;
        if (kv2 != kv || ma2 != ma) {
            fprintf(stderr, "generator read back %.1f kV %.1f mA, not %.1f / %.1f\n", kv2, ma2,
                    kv, ma);
            return 1;
        }
    }

    gcclose(&ier);
    if (failed("gcclose", ier)) return 1;
    if (angle_reports == 0) {
        fprintf(stderr, "no angles were reported\n");
        return 1;
    }
    printf("done\n");
    return 0;
}
