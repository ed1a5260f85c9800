// SPDX-License-Identifier: LGPL-2.1-or-later
// Drive command flags: the closing line of a drive request, built around its
// scan command ("D" or an oscillation command) from the flag word, with the
// lead and trail delays as controller waits.
#include "ops/flags.h"

#include <cmath>

#include "base/errors.h"
#include "base/format.h"
#include "base/session.h"
#include "base/text.h"
#include "base/trace.h"
#include "ops/values.h"

namespace gonioctl {

namespace {

// The line counts as empty while its first character is a blank.
bool line_empty(std::span<char> line) {
    return !line.empty() && line[0] == ' ';
}

// Starts the empty line with the text, or appends a blank and the text.
void start_or_append(std::string_view text, std::span<char> line) {
    if (line_empty(line)) {
        FieldWriter(line).lit(text);
    } else {
        char joined[32];
        FieldWriter w(joined);
        w.lit(" ").lit(text);
        append_command(w.text(), line);
    }
}

// One delay as the field (TR1,I5), appended to the line. A delay that does
// not fit five characters goes out as "*****".
void append_delay(int32_t delay, std::span<char> line) {
    char text[16];
    FieldWriter(text).tr(1).i(delay, 5);
    append_command(as_text(text), line);
}

void trace_line(std::string_view label, std::span<const char> text) {
    if (tracing(5)) TraceLine(label) << significant(as_text(text));
}

// Speed of the rewind moves of the scan circle.
int32_t rewind_speed(int32_t circle, int32_t type) {
    return circle == GC_CIRCLE_2THETA ? 150 : (type == 3 ? 300 : 600);
}

}  // namespace

double flag_line_seconds(int32_t flags, int32_t circle, float delta) {
    double seconds = 0.0;
    if (flags & GC_FLAG_DETECTOR_GATE) {
        const auto ms = [](int32_t delay) { return delay > 0 ? delay / 1000.0 : 0.0; };
        seconds += ms(g_session.flags.lead_delay) + ms(g_session.flags.trail_delay);
    }
    if ((flags & GC_FLAG_REWIND) && std::isfinite(delta)) {
        // Back by the scan and half a degree, forward by the half degree.
        const double v = rewind_speed(circle, g_session.controller.gonio_type);
        seconds += (std::fabs(delta) + 1.0) / v;
    }
    return seconds;
}

void build_flag_line(std::string_view scan, int32_t flags, int32_t circle, float delta,
                     std::span<char> line, int32_t &ier) {
    ier = 0;
    if (line.empty()) return;
    if (tracing(4)) TraceLine("ADDFLAGS:  ") << flags << circle << static_cast<double>(delta);
    const int32_t type = g_session.controller.gonio_type;

    if (flags & GC_FLAG_COUNTER_RESET) {
        FieldWriter(line).lit("I -1");
    } else {
        blank_fill(line);
    }
    trace_line("ADDFLAGS1:  ", line);

    if (flags & GC_FLAG_DETECTOR_GATE) {
        start_or_append("W+7 WA", line);
        append_delay(g_session.flags.lead_delay, line);
    }
    trace_line("ADDFLAGS2:  ", line);

    if (flags & GC_FLAG_ATTENUATED_OPEN) {
        start_or_append("W+3,W+4", line);
    } else if (flags & GC_FLAG_SHUTTER_OPEN) {
        start_or_append("W+3,W+1", line);
    }
    trace_line("ADDFLAGS3:  ", line);

    // The whole scan command goes in, leading blanks included: after earlier
    // texts it follows one separating blank in addition to its own.
    const auto scan_width = static_cast<int32_t>(scan.size());
    if (line_empty(line)) {
        FieldWriter(line).a(scan, scan_width);
    } else {
        const std::size_t used = trimmed_length(as_text(line));
        if (used < line.size()) FieldWriter(line.subspan(used)).lit(" ").a(scan, scan_width);
    }
    trace_line("ADDFLAGS4:  ", line);

    if (flags & GC_FLAG_SHUTTER_CLOSE) append_command(" W-1", line);
    if (flags & GC_FLAG_DETECTOR_GATE) {
        append_command(" WA", line);
        append_delay(g_session.flags.trail_delay, line);
        append_command(" W-7", line);
    }
    trace_line("ADDFLAGS5:  ", line);

    if (flags & GC_FLAG_REWIND) {
        // Back by the scan distance and half a degree more, then forward by
        // the half degree: the circle ends where the scan began, reached in
        // the scan direction.
        const float half = delta >= 0.0f ? 0.5f : -0.5f;
        const int32_t speed = rewind_speed(circle, type);
        const Field field = move_field(type);
        const float back = -(delta + half);
        char rewind[120];
        FieldWriter(rewind)
            .lit(" S")
            .i(circle, 1)
            .tr(1)
            .i(speed, 4)
            .lit(" A")
            .i(circle, 1)
            .tr(1)
            .f(back, field.w, field.d)
            .lit(" D A")
            .i(circle, 1)
            .tr(1)
            .f(half, field.w, field.d)
            .lit(" D");
        trace_line("ADDFLAGS6:  ", rewind);
        append_command(as_text(rewind), line);
        trace_line("ADDFLAGS7:  ", rewind);
    }

    ier = 0;
    if (trimmed_length(as_text(line)) >= line.size()) ier = raise_error(GC_ERR_LINE_TOO_LONG);
}

void get_delays(int32_t &lead, int32_t &trail) {
    lead = g_session.flags.lead_delay;
    trail = g_session.flags.trail_delay;
}

void set_delays(int32_t lead, int32_t trail) {
    g_session.flags.lead_delay = lead;
    g_session.flags.trail_delay = trail;
}

void get_add_time(int32_t &value) {
    value = g_session.flags.add_time;
}

void set_add_time(int32_t value) {
    g_session.flags.add_time = value;
}

}  // namespace gonioctl
