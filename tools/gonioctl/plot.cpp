// SPDX-License-Identifier: LGPL-2.1-or-later
#include "plot.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "gonioctl.h"

namespace gonioctl::cli {

namespace {

constexpr int kScale = 2;       // pixels per degree
// kLeft and kTop are the pixel margins left of and above the plot area, which hold the tick labels
// and the title; kSpan is one full turn per axis, in degrees.
constexpr int kLeft = 70, kTop = 40, kSpan = 360;
// 360 degrees at 2 pixels each gives a square plot area of 720 by 720 pixels.
constexpr int kSize = kSpan * kScale;

// Why a point is refused, for its shade.
enum class Refusal { None, OwnLimit, Coupled, Other };

// Checks the point with the position's phi and chi. Any own-limit code on 2theta or omega returns
// OwnLimit at once, so it outranks a coupled failure. Coupled is returned only when the coupled
// code appears without an own-limit code. Other covers points refused only for other reasons, such
// as phi or chi.
Refusal classify(float tth, float om, const std::array<float, 4> &at) {
    const float angles[4] = {tth, om, at[2], at[3]};
    int32_t failures[8], count = 0, ier = 0;
    gcx_check_target(angles, 0, failures, 8, &count, &ier);
    if (count == 0) return Refusal::None;
    bool coupled = false;
    // The count can be larger than the eight slots handed over, so only the filled slots are read.
    for (int i = 0; i < std::min<int32_t>(count, 8); ++i) {
        switch (failures[i]) {
            case GC_ERR_2THETA_POSITIVE_LIMIT:
            case GC_ERR_2THETA_NEGATIVE_LIMIT:
            case GC_ERR_OMEGA_POSITIVE_LIMIT:
            case GC_ERR_OMEGA_NEGATIVE_LIMIT:
                return Refusal::OwnLimit;
            case GC_ERR_OMEGA_2THETA_LIMIT:
                coupled = true;
                break;
            default:
                break;
        }
    }
    return coupled ? Refusal::Coupled : Refusal::Other;
}

// The axis of a circle: a full turn centred on its allowed range (the
// window the library shows it in), from its start.
double axis_start(float low, float high) {
    // Example: low -10, high 100 gives span 110 and start floor(-10 - 125) = -135. The axis is
    // then -135 to 225, whose middle, 45, is the middle of the range. The floor puts cells and
    // grid on whole degrees.
    const double span = high - low;
    return std::floor(low - (360.0 - span) / 2.0);
}

// The angle moved by whole turns into [start, start + 360).
double into(double angle, double start) {
    // fmod keeps the sign of its first argument, so a negative remainder is lifted by one turn.
    // With start -135, an angle of 250 gives fmod(385, 360) = 25, shown at -110.
    double r = std::fmod(angle - start, 360.0);
    if (r < 0) r += 360.0;
    return start + r;
}

// Every SVG coordinate and legend number goes through here at one decimal.
std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// The default also covers None, which is never drawn, and Other, which has no legend entry.
const char *shade(Refusal r) {
    switch (r) {
        case Refusal::OwnLimit:
            return "#c9c9c9";
        case Refusal::Coupled:
            return "#f2b8b0";
        default:
            return "#e0d4f0";
    }
}

}  // namespace

// The display limits place the axes and the limit lines. The stored limits, five slots per bound,
// only decide whether a circle's lines are drawn (both zero: not drawn) and give the coupled bound
// in slot 4.
std::string region_svg(const RegionPlot &p) {
    float low[4], high[4], stored_low[5], stored_high[5];
    gcx_display_limits(low, high);
    gcgetlimits(stored_low, stored_high);
    const double x0 = axis_start(low[0], high[0]);  // 2-theta
    const double y0 = axis_start(low[1], high[1]);  // omega
    // px(x0) is 70 and px(x0 + 360) is 790. py is flipped: py(y0) is 760, the bottom, and py(y0 +
    // 360) is 40, the top, so higher omega is drawn higher.
    auto px = [&](double tth) { return kLeft + (tth - x0) * kScale; };
    auto py = [&](double om) { return kTop + kSize - (om - y0) * kScale; };

    std::string s;
    // 70 + 720 + 30 = 820 wide and 40 + 720 + 150 = 910 high, which leaves room below for the
    // ticks, the axis label and the five legend rows.
    const int width = kLeft + kSize + 30, height = kTop + kSize + 150;
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
         "\" height=\"" + std::to_string(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    s += "<text x=\"" + std::to_string(kLeft) + "\" y=\"24\" font-size=\"15\">Allowed 2theta/omega "
         "region (phi " + num(p.position[2]) + ", chi " + num(p.position[3]) + ")</text>\n";

    // Refused points, one degree square each, merged along each row.
    for (int row = 0; row < kSpan; ++row) {
        // Each one-degree cell is checked at its centre, half a degree in.
        const double om = y0 + row + 0.5;
        int start = -1;
        Refusal run = Refusal::None;
        // The extra column past the last is classed None, which forces the run still open at the
        // row's end to be written. A rectangle is emitted only when the class changes and the
        // finished run was refused, so start is always set by then.
        for (int col = 0; col <= kSpan; ++col) {
            const Refusal r = col < kSpan ? classify(static_cast<float>(x0 + col + 0.5),
                                                     static_cast<float>(om), p.position)
                                          : Refusal::None;
            if (r == run) continue;
            // The top edge uses row + 1 because py is flipped: the cell's upper omega bound is its
            // top on screen.
            if (run != Refusal::None)
                s += "<rect x=\"" + num(px(x0 + start)) + "\" y=\"" + num(py(y0 + row + 1)) +
                     "\" width=\"" + std::to_string((col - start) * kScale) + "\" height=\"" +
                     std::to_string(kScale) + "\" fill=\"" + shade(run) + "\"/>\n";
            run = r;
            start = col;
        }
    }

    // Axes and grid every 30 degrees.
    s += "<rect x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(kTop) + "\" width=\"" +
         std::to_string(kSize) + "\" height=\"" + std::to_string(kSize) +
         "\" fill=\"none\" stroke=\"black\"/>\n";
    // Ticks start at the first multiple of 30 at or above the axis start. With x0 = -135,
    // ceil(-4.5) * 30 = -120, and the ticks run from -120 to 210.
    for (int d = static_cast<int>(std::ceil(x0 / 30.0)) * 30; d <= x0 + kSpan; d += 30)
        s += "<line x1=\"" + num(px(d)) + "\" y1=\"" + std::to_string(kTop + kSize) + "\" x2=\"" +
             num(px(d)) + "\" y2=\"" + std::to_string(kTop + kSize + 5) +
             "\" stroke=\"black\"/><text x=\"" + num(px(d)) + "\" y=\"" +
             std::to_string(kTop + kSize + 18) + "\" text-anchor=\"middle\">" + std::to_string(d) +
             "</text>\n";
    for (int d = static_cast<int>(std::ceil(y0 / 30.0)) * 30; d <= y0 + kSpan; d += 30)
        s += "<line x1=\"" + std::to_string(kLeft - 5) + "\" y1=\"" + num(py(d)) + "\" x2=\"" +
             std::to_string(kLeft) + "\" y2=\"" + num(py(d)) + "\" stroke=\"black\"/><text x=\"" +
             std::to_string(kLeft - 8) + "\" y=\"" + num(py(d) + 4) + "\" text-anchor=\"end\">" +
             std::to_string(d) + "</text>\n";
    s += "<text x=\"" + std::to_string(kLeft + kSize / 2) + "\" y=\"" +
         std::to_string(kTop + kSize + 36) + "\" text-anchor=\"middle\">2theta (degrees)</text>\n";
    s += "<text x=\"18\" y=\"" + std::to_string(kTop + kSize / 2) +
         "\" text-anchor=\"middle\" transform=\"rotate(-90 18 " + std::to_string(kTop + kSize / 2) +
         ")\">omega (degrees)</text>\n";

    // Each circle's own limits, and the coupled limit: omega - 2theta = bound.
    const bool tth_open = stored_low[0] == 0 && stored_high[0] == 0;
    const bool om_open = stored_low[1] == 0 && stored_high[1] == 0;
    if (!tth_open)
        for (double b : {static_cast<double>(low[0]), static_cast<double>(high[0])})
            s += "<line x1=\"" + num(px(b)) + "\" y1=\"" + std::to_string(kTop) + "\" x2=\"" +
                 num(px(b)) + "\" y2=\"" + std::to_string(kTop + kSize) +
                 "\" stroke=\"#1f5fbf\" stroke-width=\"1.5\" stroke-dasharray=\"6 3\"/>\n";
    if (!om_open)
        for (double b : {static_cast<double>(low[1]), static_cast<double>(high[1])})
            s += "<line x1=\"" + std::to_string(kLeft) + "\" y1=\"" + num(py(b)) + "\" x2=\"" +
                 std::to_string(kLeft + kSize) + "\" y2=\"" + num(py(b)) +
                 "\" stroke=\"#2f8f2f\" stroke-width=\"1.5\" stroke-dasharray=\"6 3\"/>\n";
    // The bound is drawn as omega = 2theta + c. Clipping keeps x within the axis and x + c within
    // omega's axis. Example: x0 -135, y0 -180, c 10 gives xa max(-135, -190) = -135 and xb
    // min(225, 170) = 170. An empty interval skips the line.
    if (!(stored_low[4] == 0 && stored_high[4] == 0)) {
        for (double c : {static_cast<double>(stored_low[4]), static_cast<double>(stored_high[4])}) {
            // omega = 2theta + c, clipped to the plot.
            double xa = std::max(x0, y0 - c), xb = std::min(x0 + kSpan, y0 + kSpan - c);
            if (xa >= xb) continue;
            s += "<line x1=\"" + num(px(xa)) + "\" y1=\"" + num(py(xa + c)) + "\" x2=\"" +
                 num(px(xb)) + "\" y2=\"" + num(py(xb + c)) +
                 "\" stroke=\"#c0392b\" stroke-width=\"1.5\" stroke-dasharray=\"2 3\"/>\n";
        }
    }

    // The position and the target, where the drive takes them.
    auto mark = [&](const std::array<float, 4> &a, const char *label, const char *colour,
                    bool ring) {
        // into brings each angle into the axis window by whole turns, so an angle given a turn
        // away still lands on the plot. A ring is drawn open and a dot filled.
        const double x = px(into(a[0], x0)), y = py(into(a[1], y0));
        s += ring ? "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) +
                        "\" r=\"6\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2.5\"/>\n"
                  : "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"5\" fill=\"" + colour +
                        "\"/>\n";
        s += "<text x=\"" + num(x + 9) + "\" y=\"" + num(y - 7) + "\">" + label + "</text>\n";
    };
    mark(p.position, "position", "black", false);
    if (p.target) {
        // The target is checked with its own phi and chi, while the shading uses the position's.
        // The label can therefore disagree with the shade under the ring.
        const bool ok = classify((*p.target)[0], (*p.target)[1], *p.target) == Refusal::None;
        mark(*p.target, ok ? "target (allowed)" : "target (refused)", ok ? "#138a36" : "#c0392b",
             true);
    }

    // Legend.
    int ly = kTop + kSize + 58;
    // box and dash read ly when they are called as arguments, before key's body advances it by 18,
    // so a swatch and its text share one row.
    auto key = [&](const std::string &swatch, const std::string &text) {
        s += swatch + "<text x=\"" + std::to_string(kLeft + 30) + "\" y=\"" +
             std::to_string(ly + 4) + "\">" + text + "</text>\n";
        ly += 18;
    };
    const std::string lx = std::to_string(kLeft);
    auto box = [&](const char *fill) {
        return "<rect x=\"" + lx + "\" y=\"" + std::to_string(ly - 6) +
               "\" width=\"22\" height=\"12\" fill=\"" + fill + "\"/>";
    };
    auto dash = [&](const char *colour, const char *pattern) {
        return "<line x1=\"" + lx + "\" y1=\"" + std::to_string(ly) + "\" x2=\"" +
               std::to_string(kLeft + 22) + "\" y2=\"" + std::to_string(ly) + "\" stroke=\"" +
               colour + "\" stroke-width=\"1.5\" stroke-dasharray=\"" + pattern + "\"/>";
    };
    key(box(shade(Refusal::OwnLimit)), "refused: beyond 2theta's or omega's own limits");
    key(box(shade(Refusal::Coupled)), "refused: beyond the coupled limit only");
    key(dash("#1f5fbf", "6 3"), "2theta's limits " + num(low[0]) + " to " + num(high[0]));
    key(dash("#2f8f2f", "6 3"), "omega's limits " + num(low[1]) + " to " + num(high[1]));
    // These are the stored coupled bounds, printed even when both are zero and no line was drawn.
    key(dash("#c0392b", "2 3"), "coupled limit: omega minus 2theta " + num(stored_low[4]) +
                                    " to " + num(stored_high[4]));
    s += "</svg>\n";
    return s;
}

// The whole picture is built in memory before anything is written. The flush comes before the
// check so that write errors are caught. On either failure, why receives the strerror text of
// errno.
bool write_region_svg(const std::string &path, const RegionPlot &p, std::string &why) {
    std::ofstream out(path, std::ios::trunc);
    if (!out) {
        why = std::strerror(errno);
        return false;
    }
    out << region_svg(p);
    out.flush();
    if (!out) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace gonioctl::cli
