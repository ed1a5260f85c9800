// SPDX-License-Identifier: LGPL-2.1-or-later
// The allowed 2-theta/omega region as an SVG picture: each circle's own
// limits, the coupled limit on omega minus 2-theta, the current position and
// a target, and the refused points shaded, all from the library's own check
// (gcx_check_target) against the limits in force, so that the picture says
// what a drive would do.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace gonioctl::cli {

struct RegionPlot {
    std::array<float, 4> position{0, 0, 0, 0};  // phi and chi are those of every point checked
    std::optional<std::array<float, 4>> target;
};

// The picture as SVG text.
std::string region_svg(const RegionPlot &p);
// Writes it into path; false with a reason.
bool write_region_svg(const std::string &path, const RegionPlot &p, std::string &why);

}  // namespace gonioctl::cli
