// SPDX-License-Identifier: LGPL-2.1-or-later
// What the tool keeps between runs in the user's records folder
// ($XDG_RUNTIME_DIR/gonioctl, else gonioctl-UID under the temporary
// directory), per device:
//  - a move a run started and did not wait for (drive --no-wait, stage set
//    --no-wait): so that later runs can say that the controller is busy with
//    it, and follow it. Trusted only until its start plus its expected
//    duration and a margin, so that a dead controller never reads as busy.
//  - the local socket of the run that holds the port (holder.h).
// The folder must be the user's own and writable by nobody else; one that
// is not is refused, and nothing is kept or promised.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace gonioctl::cli {

// A record is a few "key value" lines; the same text goes between runs
// over the holder's socket.
using Fields = std::map<std::string, std::string>;
std::string fields_text(const Fields &f);
Fields fields_from(const std::string &text);
double field_number(const Fields &f, const std::string &key);
std::string field_text(const Fields &f, const std::string &key);
std::string numbers_text(const float *v, int n);
void numbers_from(const std::string &s, float *v, int n);

struct MoveRecord {
    std::string device;
    std::string what;      // "drive", "stage move"
    std::string summary;   // "2theta 0.000 -> 20.000, omega 0.000 -> 10.000"
    double started = 0;    // wall-clock seconds (epoch)
    double seconds = 0;    // expected duration
    float from[5] = {0, 0, 0, 0, 0};    // the four circles (0..360), or the stage in [4]
    float to[5] = {0, 0, 0, 0, 0};
    float travel[5] = {0, 0, 0, 0, 0};  // signed way each goes (the drive's route)
    float speed[5] = {0, 0, 0, 0, 0};   // real units per second (time scale applied)
    int mask = 0;          // circles moving (bit per circle), 16: the stage
    long run = 0;          // the process that started it

    // Seconds a record is trusted beyond the expected end.
    static constexpr double kMargin = 15.0;
    double left(double now) const { return started + seconds - now; }
    bool trusted(double now) const;
};

Fields move_fields(const MoveRecord &m, const std::string &prefix = "");
MoveRecord move_from_fields(const Fields &f, const std::string &prefix = "");

// Wall-clock seconds since the epoch.
double wall_now();

class Records {
  public:
    // The folder, made when missing; empty when none can be used (problem()
    // says why).
    std::string folder();
    const std::string &problem();

    std::optional<MoveRecord> move(const std::string &device);
    // False when the record could not be written (problem() says why).
    bool save_move(const MoveRecord &m);
    void drop_move(const std::string &device);

    // Where the holder of the port of device listens; empty without a folder.
    std::string holder_socket(const std::string &device);

  private:
    std::string file(const std::string &kind, const std::string &device);
    std::string folder_;
    std::string why_;
    bool tried_ = false;
};

}  // namespace gonioctl::cli
