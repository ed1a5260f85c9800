// SPDX-License-Identifier: LGPL-2.1-or-later
// Progress of long work (a drive, a homing, a stage move, a timed sequence):
// on a terminal, a live line per moving part with its estimated position, a
// bar and the time left, redrawn on standard error while the library waits;
// otherwise nothing but the start and end lines the command prints itself.
//
// The estimate comes from where each part starts, where it goes and its
// speed; the controller reports nothing until the work is over, and then its
// own angles replace the estimate.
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
