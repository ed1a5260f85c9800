// SPDX-License-Identifier: LGPL-2.1-or-later
// Progress of long work (a drive, a homing, a stage move, a timed sequence):
// on a terminal, a live line per moving part with its estimated position, a
// bar and the time left, redrawn on standard error while the library waits;
// otherwise nothing but the start and end lines the command prints itself.
//
// The estimate of a circle is the library's (gcx_estimate_angles), taken
// before the wait at even steps (the lines are drawn from the library's
// interrupt callback, which must not call the library); other parts move
// from where they start to where they go at their speed. The controller
// reports nothing until the work is over, and then its own angles replace
// the estimate.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace gonioctl::cli {

class Output;

struct ProgressItem {
    std::string name;  // "omega", "stage", "exposure"
    double from = 0, to = 0;
    double speed = 0;           // units per real second; 0: no position shown
    const char *unit = "";      // shown after the position
    int decimals = 3;
    // Where it stands at even steps from the start to track_seconds (as
    // shown); empty: from, to and speed tell.
    std::vector<float> track = {};
    double track_seconds = 0;
};

class Progress {
  public:
    // seconds: the estimated real duration of the whole work; already: how
    // long ago it started (work another run started).
    Progress(Output &out, std::vector<ProgressItem> items, double seconds, double already = 0);
    ~Progress();  // takes the live lines away
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // Redraws the live lines when they are due (a few times a second).
    void tick();
    // Writes a line of the command's output above the live lines.
    void print_above(const std::string &line);
    // Takes the live lines away (the next tick draws them again).
    void clear();

    // Whether live lines are drawn in this run: standard error is a
    // terminal and the output is not JSON.
    static bool live(const Output &out);

  private:
    // Where an item stands t seconds after the start.
    static double position(const ProgressItem &it, double t);
    // The live lines as they are to be drawn now.
    std::vector<std::string> render() const;
    double elapsed() const;
    void draw();

    Output &out_;
    std::vector<ProgressItem> items_;
    double seconds_;
    bool live_;
    std::chrono::steady_clock::time_point start_, last_draw_;
    size_t drawn_ = 0;  // lines on the screen now
};

}  // namespace gonioctl::cli
