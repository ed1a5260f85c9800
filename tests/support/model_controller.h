// SPDX-License-Identifier: LGPL-2.1-or-later
// A scripted controller for the model tests of owed replies: it carries out
// the command lines it receives strictly in order, with the work each one
// takes (moves at their speeds, counts, waits, homing, stage moves, manual
// mode), answers what the library's requests ask, and sends every record
// through a fate chosen by the test: delayed (the records behind it wait
// too: the line keeps its order), paced byte by byte, lost, or sent twice.
//
// It knows the true answer of every request: each line it carried out is
// logged with the record it answered. Angle records carry a different chi
// in each answer (chi is never driven in the model), so an answer taken for
// another request's is always seen.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// What happens to one record on its way to the library.
struct RecordFate {
    double delay = 0.0;     // seconds before its first byte (the records after it wait too)
    double byte_gap = 0.0;  // seconds between its bytes (0: all at once)
    bool lost = false;      // never sent
    bool twice = false;     // sent again right after itself, in one burst (never paced)
};

// A line the controller received, and what became of it.
struct LineLog {
    std::string text;          // without its CR
    double received = 0.0;     // when its CR arrived (steady seconds)
    double carried = -1.0;     // when the controller took it up (-1: not yet)
    double done = -1.0;        // when its work ended
    std::vector<std::string> answers;  // records it answered, CR excluded
};

class ModelController {
  public:
    // fate(line, line index, record index within the line's answers): the
    // fate of each record the controller sends (readings included).
    using FateFn = std::function<RecordFate(const std::string &line, int64_t index, int record)>;

    ModelController();
    ~ModelController();
    ModelController(const ModelController &) = delete;
    ModelController &operator=(const ModelController &) = delete;

    // Points GONIOCTL_COMn at the controller's terminal.
    void select_port(int n = 1) const;

    void set_fate(FateFn fn);
    // Circles move this many times slower than their speeds say (a drive
    // slower than its estimate), from the next move on.
    void set_slowness(double factor);
    // How long manual mode lasts once entered.
    void set_manual_seconds(double seconds);

    // The steady clock the controller keeps its log on.
    static double now();
    // What the controller has done so far.
    std::vector<LineLog> lines() const;
    // Output line n (3: the shutter line the status words report).
    bool output(int n) const;
    // Where the circles (1..4) and the stage (5) stand now.
    double position(int axis) const;
    // Nothing queued, nothing moving, no record waiting to go out.
    bool idle() const;
    // Waits until idle (at most seconds); true when it is.
    bool wait_idle(double seconds) const;

  private:
    struct Axis {
        double from = 0.0, to = 0.0, speed = 10.0;
        double start = 0.0, end = 0.0;  // times of the move
        double at(double t) const;
    };
    struct Pending {  // a record to send, in order
        double not_before;
        std::string bytes;
        double byte_gap;
    };
    static Pending pending(const std::string &record, const RecordFate &f, double t);

    void run();
    void take_input(const char *buf, long n, double t);
    void carry_out_ready(double t);
    void carry_out(const std::string &line, LineLog &log, double t);
    void answer(LineLog &log, int64_t index, const std::string &record, double t);
    std::string angle_record(double t, int64_t index) const;
    double motion_end() const;
    void write_due(double t);
    double next_event(double t) const;

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    mutable std::mutex mu_;
    mutable std::condition_variable idle_cv_;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    FateFn fate_;
    double slowness_ = 1.0;
    double manual_seconds_ = 0.5;

    std::string partial_;                // line being received
    std::vector<LineLog> log_;           // every line received, in order
    std::size_t next_line_ = 0;          // the next line to carry out
    double busy_until_ = 0.0;            // the line in hand holds the next ones until then
    std::deque<Pending> out_;            // records on their way, in order
    double out_free_at_ = 0.0;           // when the line is free for the next record
    std::size_t out_pos_ = 0;            // bytes of out_.front() written
    double next_byte_at_ = 0.0;

    Axis axes_[6];
    bool outputs_[17] = {};
    bool echo_ = false;
    int32_t count_readings_ = 0;         // readings of the next count ("I n")
    double stage_speed_ = 1.0;
};

}  // namespace testsupport
