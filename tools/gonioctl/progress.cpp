// SPDX-License-Identifier: LGPL-2.1-or-later
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output.h"

namespace gonioctl::cli {

namespace {

constexpr int kBarWidth = 24;
constexpr double kRedrawSeconds = 0.1;

}  // namespace

bool Progress::live(const Output &out) {
    if (out.json() || !::isatty(STDERR_FILENO)) return false;
    const char *term = std::getenv("TERM");
    return !(term && std::strcmp(term, "dumb") == 0);
}

Progress::Progress(Output &out, std::vector<ProgressItem> items, double seconds, double already)
    : out_(out),
      items_(std::move(items)),
      seconds_(std::max(seconds, 0.0)),
      live_(live(out)),
      start_(std::chrono::steady_clock::now() -
             std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                 std::chrono::duration<double>(std::max(already, 0.0)))),
      last_draw_(start_) {
    out_.set_live(this);
    if (live_) draw();
}

Progress::~Progress() {
    out_.set_live(nullptr);
    clear();
}

double Progress::elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::vector<std::string> Progress::render() const {
    const double t = elapsed();
    std::vector<std::string> lines;
    for (const ProgressItem &it : items_) {
        // Each part's own share: a circle that arrives early shows it.
        const double way = it.to - it.from;
        const double own = it.speed > 0 ? std::fabs(way) / it.speed : seconds_;
        const double share = own > 0 ? std::min(t / own, 1.0) : 1.0;
        const int filled = static_cast<int>(std::lround(share * kBarWidth));
        const std::string bar =
            "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "]";
        char head[96], left[64];
        if (it.speed > 0) {
            // Where the part stands now if it moves at its speed from the start.
            const double at = it.from + std::copysign(std::min(std::fabs(way), it.speed * t), way);
            std::snprintf(head, sizeof head, "%-8s %10.*f%s -> %.*f%s", it.name.c_str(),
                          it.decimals, at, it.unit, it.decimals, it.to, it.unit);
        } else {
            std::snprintf(head, sizeof head, "%-8s", it.name.c_str());
        }
        if (t < own)
            std::snprintf(left, sizeof left, "%6.1f s left", own - t);
        else if (t < seconds_)
            std::snprintf(left, sizeof left, "   there");
        else
            std::snprintf(left, sizeof left, "waiting for the controller (%.0f s over)",
                          t - seconds_);
        lines.push_back("  " + std::string(head) + "  " + bar + " " + left);
    }
    return lines;
}

void Progress::draw() {
    std::string text;
    if (drawn_ > 0) text += "\033[" + std::to_string(drawn_) + "A";
    const auto lines = render();
    for (const auto &l : lines) text += "\r\033[2K" + l + "\n";
    std::fflush(stdout);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = lines.size();
    last_draw_ = std::chrono::steady_clock::now();
}

void Progress::clear() {
    if (!live_ || drawn_ == 0) return;
    std::fprintf(stderr, "\033[%zuA\r\033[J", drawn_);
    std::fflush(stderr);
    drawn_ = 0;
}

void Progress::tick() {
    if (!live_) return;
    const auto now = std::chrono::steady_clock::now();
    if (std::chrono::duration<double>(now - last_draw_).count() >= kRedrawSeconds) draw();
}

void Progress::print_above(const std::string &line) {
    out_.text(line);  // takes the lines away first
    std::fflush(stdout);
    if (live_) draw();
}

}  // namespace gonioctl::cli
