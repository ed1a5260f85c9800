// SPDX-License-Identifier: LGPL-2.1-or-later
// Scans: the scan data file and the step scan.
//
// A scan data file is the column text that the field's scan readers open
// (silx, PyMca): each scan begins with "#S NUMBER  TITLE", "#D" its date,
// "#C" comments, "#N" the number of columns and "#L" their labels (two
// blanks apart), then one row of numbers per point. Scans are added at the
// end of the file, numbered on from the last one in it.
//
// A step scan visits its points one by one: it drives the circles there,
// counts, prints the point and writes its row. The points, and the caller's
// own columns in front of the circles (h, k, l for a scan in reciprocal
// space), are the caller's; the circles, the counting time and the counts
// follow.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"

namespace gonioctl::cli {

class ScanDataFile {
  public:
    ScanDataFile() = default;
    ~ScanDataFile();
    ScanDataFile(const ScanDataFile &) = delete;
    ScanDataFile &operator=(const ScanDataFile &) = delete;

    // Opens (or creates) path for one more scan. It stays locked against
    // other writers until close. False with why.
    bool open(const std::string &path, std::string &why);
    // Writes the scan's header; the scan's number follows the last in the
    // file. False with why.
    bool begin(const std::string &title, const std::vector<std::string> &labels,
               const std::vector<std::string> &comments, std::string &why);
    // One row; false when it could not be written.
    bool row(const std::vector<double> &values);
    void comment(const std::string &text);
    void close();

    bool is_open() const { return fd_ >= 0; }
    const std::string &path() const { return path_; }
    int number() const { return number_; }

  private:
    bool write(const std::string &text);
    int fd_ = -1;
    std::string path_;
    int number_ = 0;
    bool write_failed_ = false;
};

// The labels of the circles as the tool names them, then the counting
// time and the counts: what follows the caller's own columns.
std::vector<std::string> scan_labels(const std::vector<std::string> &leading);

// One point of a step scan: where the four circles go (degrees), and the
// values of the caller's own columns there.
struct ScanPoint {
    std::array<float, 4> target{};
    std::vector<double> columns;
};

struct StepScan {
    const char *command = "ascan";     // failures are reported under it
    std::string title;                 // the "#S" title: the command as typed
    std::vector<std::string> columns;  // labels of the caller's own columns
    std::vector<ScanPoint> points;
    double seconds = 1.0;              // counting time at each point
    std::vector<float> speeds;         // as drive --speed (empty: the defaults)
    bool shutter = false;              // the shutter open while counting
    std::string file;                  // the scan data file
    // Where the circles go after the last point (dscan: back to the start).
    std::optional<std::array<float, 4>> back_to;
};

// Checks every point against the limits before anything moves, then runs
// the scan. False (reported) on a failure or an interruption, which stops
// the motion; the rows so far stay in the file.
bool run_step_scan(Session &s, const StepScan &scan);

}  // namespace gonioctl::cli
