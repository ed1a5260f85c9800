// SPDX-License-Identifier: LGPL-2.1-or-later
// What the tool remembers between runs, in the user's runtime folder
// ($XDG_RUNTIME_DIR/gonioctl, else a private folder under the temporary
// directory), per device:
//  - a move a run started and did not wait for (drive --no-wait, stage set
//    --no-wait): so that later runs can say that the controller is busy with
//    it, and follow it. Trusted only until its start plus its expected
//    duration and a margin, so that a dead controller never reads as busy.
//  - where the tool last knew the circles calibrated: set with update or
//    homed, and followed by every run since that found them where the
//    record says. Nothing else confirms that the controller's angles are
//    right.
#pragma once

#include <optional>
#include <string>

namespace gonioctl::cli {

struct MoveRecord {
    std::string device;
    std::string what;      // "drive", "stage"
    std::string summary;   // "2theta 0.000 -> 20.000, omega 0.000 -> 10.000"
    double started = 0;    // wall-clock seconds (epoch)
    double seconds = 0;    // expected duration
    float from[5] = {0, 0, 0, 0, 0};   // the four circles, or the stage in [4]
    float to[5] = {0, 0, 0, 0, 0};
    float speed[5] = {0, 0, 0, 0, 0};  // real units per second (time scale applied)
    int mask = 0;          // circles moving (bit per circle), 16: the stage
    long run = 0;          // the process that started it

    // Seconds a record is trusted beyond the expected end.
    static constexpr double kMargin = 15.0;
    double left(double now) const { return started + seconds - now; }
    bool trusted(double now) const { return now < started + seconds + kMargin; }
};

struct CalibrationRecord {
    std::string device;
    float angles[4] = {0, 0, 0, 0};  // 0..360, as the controller reports them
    std::string how;                 // "update", "update --current", "home phi"
    double when = 0;                 // wall-clock seconds
};

// Wall-clock seconds since the epoch.
double wall_now();

class Records {
  public:
    // The folder, made when missing; empty (with why) when none can be used.
    std::string folder();
    const std::string &why() const { return why_; }

    std::optional<MoveRecord> move(const std::string &device);
    void save_move(const MoveRecord &m);
    void drop_move(const std::string &device);

    std::optional<CalibrationRecord> calibration(const std::string &device);
    void save_calibration(const CalibrationRecord &c);
    void drop_calibration(const std::string &device);

  private:
    std::string file(const std::string &kind, const std::string &device);
    std::string folder_;
    std::string why_;
    bool tried_ = false;
};

}  // namespace gonioctl::cli
