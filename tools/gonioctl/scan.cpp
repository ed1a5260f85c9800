// SPDX-License-Identifier: LGPL-2.1-or-later
#include "scan.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "gonioctl.h"

namespace gonioctl::cli {

namespace {

// The date as scan files write it: "Tue Mar 04 14:05:09 2025".
std::string date_text(std::time_t t) {
    return local_time(static_cast<double>(t), "%a %b %d %H:%M:%S %Y");
}

// Ten significant digits with no trailing zeros: 20.0 is written "20" and 0.12345 stays "0.12345";
// very large or very small values switch to exponent form.
std::string number_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// The number of the last scan in text, 0 when it has none.
int last_scan_number(const std::string &text) {
    // Keeps the largest number found rather than the last one, so the next scan follows the
    // highest "#S" even when the numbers are out of order.
    int last = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const size_t len = (end == std::string::npos ? text.size() : end) - at;
        // A line counts only if it is longer than "#S " and starts with it. atoi reads the leading
        // digits: "#S 12  ascan" gives 12, and a line with no number gives 0, which never raises
        // last.
        if (len > 3 && text.compare(at, 3, "#S ") == 0) {
            const int n = std::atoi(text.c_str() + at + 3);
            if (n > last) last = n;
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return last;
}

// An angle as a row has it.
double row_angle(float v) {
    // Rounds to four decimals, half away from zero: 12.345678 becomes 123456.78, which rounds to
    // 123457 and gives 12.3457.
    return std::round(static_cast<double>(v) * 1e4) / 1e4;
}

}  // namespace

ScanDataFile::~ScanDataFile() {
    close();
}

bool ScanDataFile::open(const std::string &path, std::string &why) {
    // Closing first drops any earlier descriptor, and the lock held on it, before the new path is
    // opened.
    close();
    // With O_APPEND, every write lands at the current end of the file.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // One writer at a time: rows of two scans must not mix.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // LOCK_NB makes a held lock fail at once instead of waiting; the descriptor is closed so
        // nothing is written.
        why = path + " is being written by another program";
        ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = path;
    // A fresh open can write again after a failure on an earlier file.
    write_failed_ = false;
    return true;
}

bool ScanDataFile::write(const std::string &text) {
    // After one failed write, every later write returns false without trying, so no more text
    // follows a partly written row.
    if (fd_ < 0 || write_failed_) return false;
    size_t at = 0;
    // Short writes are continued from where they stopped, and EINTR is retried; a zero or any
    // other error ends the write.
    while (at < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            write_failed_ = true;
            return false;
        }
        at += static_cast<size_t>(n);
    }
    return true;
}

bool ScanDataFile::begin(const std::string &title, const std::vector<std::string> &labels,
                         const std::vector<std::string> &comments, std::string &why) {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        why = "the scan data file is not open";
        return false;
    }
    // The whole file is read from offset 0 to find the scan number. A file with "#S 1" and "#S 3"
    // gives number_ 4, and an empty file gives 1.
    std::string text(static_cast<size_t>(st.st_size), '\0');
    if (st.st_size > 0 && ::pread(fd_, text.data(), text.size(), 0) != st.st_size) {
        why = "cannot read " + path_ + ": " + std::strerror(errno);
        return false;
    }
    number_ = last_scan_number(text) + 1;
    const std::time_t now = std::time(nullptr);
    std::string head;
    // Only an empty file gets the file header. A file whose last line lacks a newline gets one, so
    // the blank line before "#S" starts on a line of its own.
    if (text.empty())
        head = "#F " + path_ + "\n#E " + std::to_string(now) + "\n#D " + date_text(now) +
               "\n#C gonioctl " GONIOCTL_VERSION_STRING "\n";
    else if (text.back() != '\n')
        head = "\n";
    head += "\n#S " + std::to_string(number_) + "  " + title + "\n#D " + date_text(now) + "\n";
    for (const auto &c : comments) head += "#C " + c + "\n";
    head += "#N " + std::to_string(labels.size()) + "\n#L ";
    for (size_t i = 0; i < labels.size(); ++i) head += (i ? "  " : "") + labels[i];
    head += "\n";
    if (!write(head)) {
        why = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ScanDataFile::row(const std::vector<double> &values) {
    std::string line;
    for (size_t i = 0; i < values.size(); ++i) line += (i ? " " : "") + number_text(values[i]);
    return write(line + "\n");
}

void ScanDataFile::comment(const std::string &text) {
    write("#C " + text + "\n");
}

void ScanDataFile::close() {
    // Calling close again does nothing. path_ and number_ stay readable after the file is closed.
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}

std::vector<std::string> scan_labels(const std::vector<std::string> &leading) {
    std::vector<std::string> labels = leading;
    for (int c = GC_CIRCLE_2THETA; c <= GC_CIRCLE_CHI; ++c) labels.emplace_back(circle_name(c));
    labels.emplace_back("Seconds");
    labels.emplace_back("Counts");
    return labels;
}

std::string default_scan_file() {
    // One file per local day, for example "scans_20250304.dat".
    return local_time(static_cast<double>(std::time(nullptr)), "scans_%Y%m%d.dat");
}

namespace {

// Every limit a point breaks, as one text; empty when it breaks none.
std::string refusals(const std::array<float, 4> &target) {
    int32_t failures[16], count = 0, ier = 0;
    gcx_check_target(target.data(), 0, failures, 16, &count, &ier);
    std::string text;
    // count can exceed the 16 slots of failures; only the first 16 are named.
    for (int32_t i = 0; i < std::min<int32_t>(count, 16); ++i)
        text += (i ? "; " : "") + error_text(failures[i]);
    return text;
}

std::string point_line(size_t index, const std::vector<double> &row) {
    // Expects at least two values, the seconds and the counts last, which run_step_scan always
    // appends. The widths match header_line, so the columns line up.
    std::string line = format("%4zu", index);
    for (size_t i = 0; i + 2 < row.size(); ++i) line += format(" %9.4f", row[i]);
    return line + format(" %8.3f %10.0f", row[row.size() - 2], row.back());
}

std::string header_line(const std::vector<std::string> &labels) {
    std::string line = "   #";
    for (size_t i = 0; i + 2 < labels.size(); ++i) line += format(" %9s", labels[i].c_str());
    return line + format(" %8s %10s", labels[labels.size() - 2].c_str(), labels.back().c_str());
}

}  // namespace

bool run_step_scan(Session &s, const StepScan &scan) {
    const char *cmd = scan.command;
    Json &d = s.out().doc();
    // The whole scan is checked before anything moves.
    if (gcget_goniometer() != 3) {
        s.fail(cmd, format("counting needs a type 3 goniometer (this one is type %d); nothing moved",
                           gcget_goniometer()),
               kKindRefused);
        return false;
    }
    for (size_t i = 0; i < scan.points.size(); ++i) {
        const std::string why = refusals(scan.points[i].target);
        if (why.empty()) continue;
        Json extra;
        extra.integer("point", static_cast<int64_t>(i)).object("target_deg", angles_json(scan.points[i].target.data()));
        s.fail(cmd,
               format("point %zu of %zu (", i, scan.points.size()) +
                   angles_text(scan.points[i].target.data()) + ") is refused: " + why +
                   "; nothing moved",
               kKindRefused, extra);
        return false;
    }
    if (!s.settle_need_update(cmd)) return false;
    int32_t need = 0;
    gc_needupdate(&need);
    // A need for an update that reading the angles did not settle is reported before anything
    // moves.
    if (need) {
        report_motion_failure(s, cmd, GC_ERR_NEED_UPDATE);
        return false;
    }
    ScanDataFile file;
    std::string why;
    const std::vector<std::string> labels = scan_labels(scan.columns);
    // The file is opened and its header written before any motion. It stays locked until file goes
    // out of scope when this function returns.
    if (!file.open(scan.file, why) ||
        !file.begin(scan.title, labels, {format("counting %g s at each point", scan.seconds)}, why)) {
        s.fail(cmd, "no scan data file: " + why + "; nothing moved");
        return false;
    }
    s.out().text(format("scan %d into %s: %zu points, %g s each", file.number(), file.path().c_str(),
                        scan.points.size(), scan.seconds));
    s.out().text(header_line(labels));
    d.str("file", file.path()).integer("scan", file.number());
    std::vector<Json> points;
    // Marks the holder status as moving, so another run that opens does not wait for this one to
    // leave the port. Each return after this point sets it back to false.
    s.set_motion(true);
    bool ok = true;
    for (size_t i = 0; i < scan.points.size() && ok; ++i) {
        const ScanPoint &p = scan.points[i];
        s.set_activity(cmd, format("%s: point %zu of %zu", scan.title.c_str(), i, scan.points.size()));
        DriveRequest r;
        std::copy(p.target.begin(), p.target.end(), r.target.v);
        r.speeds = scan.speeds;
        r.command = cmd;
        r.quiet = true;
        double counts = 0;
        float at[4];
        // Counting happens only after the drive succeeded; at is filled by count_here with the
        // angles the row records.
        ok = cmd_drive(s, r) && count_here(s, cmd, scan.seconds, scan.shutter, counts, at);
        if (!ok) break;
        float shown[4];
        display_angles(at, shown);
        // The row order is the caller's columns, the shown angles, the seconds and the counts,
        // matching scan_labels.
        std::vector<double> row = p.columns;
        for (float a : shown) row.push_back(row_angle(a));
        row.push_back(scan.seconds);
        row.push_back(counts);
        if (!file.row(row)) {
            // errno still holds the error of the write that failed inside row.
            s.fail(cmd, "cannot write " + file.path() + ": " + std::strerror(errno));
            ok = false;
            break;
        }
        s.out().progress(point_line(i, row));
        Json pj;
        pj.integer("point", static_cast<int64_t>(i)).object("angles_deg", angles_json(at)).num("counts", counts);
        // points holds only points whose rows were written, so its size is the index of the point
        // where a scan stopped. For example, a failure at point 3 after rows 0 to 2 writes
        // "stopped at point 3".
        points.push_back(pj);
    }
    // The points reached so far go into the JSON output even when the scan failed.
    d.objects("points", points);
    if (!ok) {
        file.comment(format("scan stopped at point %zu: %s", points.size(),
                            s.interrupted() ? "interrupted" : "failed"));
        s.set_motion(false);
        return false;
    }
    // A failed drive back to the start returns false, but every row already written stays in the
    // file.
    if (scan.back_to) {
        s.set_activity(cmd, scan.title + ": back to the start");
        DriveRequest r;
        std::copy(scan.back_to->begin(), scan.back_to->end(), r.target.v);
        r.speeds = scan.speeds;
        r.command = cmd;
        r.quiet = true;
        if (!cmd_drive(s, r)) {
            s.set_motion(false);
            return false;
        }
        s.out().text("back at the start: " + angles_text(s.reports().angles));
    }
    s.set_motion(false);
    s.out().text(format("scan %d done: %zu points in %s", file.number(), points.size(),
                        file.path().c_str()));
    return true;
}

}  // namespace gonioctl::cli
