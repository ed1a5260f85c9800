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

// The bar has 24 cells. tick redraws at most once every 0.1 s.
constexpr int kBarWidth = 24;
constexpr double kRedrawSeconds = 0.1;

}  // namespace

// Live lines are off in JSON mode, when standard error is not a terminal, or when TERM is "dumb";
// an unset TERM still counts as live.
bool Progress::live(const Output &out) {
    if (out.json() || !::isatty(STDERR_FILENO)) return false;
    const char *term = std::getenv("TERM");
    return !(term && std::strcmp(term, "dumb") == 0);
}

// start_ is moved back by already seconds, so elapsed() includes work begun before this run;
// negative values are clamped to zero. Registering with out lets Output take the lines away before
// it writes.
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

// The object unregisters first, so nothing can call back into it while the lines are cleared.
Progress::~Progress() {
    out_.set_live(nullptr);
    clear();
}

double Progress::elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// Without a track, the item moves toward to at its speed and stops there. Example: from 10, to 4,
// speed 2, t 1 gives 10 - min(6, 2) = 8. With a track, at is a fractional step index, and a
// track_seconds of 0 jumps to the last step.
double Progress::position(const ProgressItem &it, double t) {
    if (it.track.empty()) {
        // At its speed from the start.
        const double way = it.to - it.from;
        return it.from + std::copysign(std::min(std::fabs(way), it.speed * t), way);
    }
    const size_t last = it.track.size() - 1;
    const double at = it.track_seconds > 0 ? t / it.track_seconds * static_cast<double>(last) : last;
    if (at <= 0) return it.track.front();
    if (at >= static_cast<double>(last)) return it.track.back();
    const size_t i = static_cast<size_t>(at);
    const double a = it.track[i], b = it.track[i + 1];
    // Between two steps, unless the shown angle jumps a turn between them.
    return std::fabs(b - a) < 180.0 ? a + (b - a) * (at - static_cast<double>(i)) : a;
}

std::vector<std::string> Progress::render() const {
    const double t = elapsed();
    std::vector<std::string> lines;
    for (const ProgressItem &it : items_) {
        // Each part's own share: a circle that arrives early shows it.
        const double way = it.to - it.from;
        // An item's own duration is its distance over its speed. Without a speed, the whole
        // estimate is used. A duration of zero shows a full bar.
        const double own = it.speed > 0 ? std::fabs(way) / it.speed : seconds_;
        const double share = own > 0 ? std::min(t / own, 1.0) : 1.0;
        const int filled = static_cast<int>(std::lround(share * kBarWidth));
        const std::string bar =
            "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "]";
        char head[96], left[64];
        if (it.speed > 0) {
            const double at = position(it, t);
            std::snprintf(head, sizeof head, "%-8s %10.*f%s -> %.*f%s", it.name.c_str(),
                          it.decimals, at, it.unit, it.decimals, it.to, it.unit);
        } else {
            std::snprintf(head, sizeof head, "%-8s", it.name.c_str());
        }
        // The text reads the time left while the item's own duration runs, "there" once it has
        // arrived but the whole work has not, then the overrun.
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
    // The cursor goes up over the lines drawn last, and each line is cleared before it is
    // rewritten. Standard output is flushed first, so its buffered text reaches a shared terminal
    // before the lines.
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
    // Moves up over the drawn lines and erases from there to the end of the screen.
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
    // Redraws at once, without the tick's 0.1 s wait.
    if (live_) draw();
}

}  // namespace gonioctl::cli
